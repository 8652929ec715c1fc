# Debian packages from CPack (cpack -G DEB in the build folder), one per
# install component:
#   quarrow        the programs, their shipped files, desktop integration, manual pages
#   libvelka1      libvelka.so.1 (its shlibs file and the ldconfig trigger)
#   libvelka-dev   velka.h, velka.pc and the libvelka.so link
# Dependencies on system libraries are computed from the binaries
# (dpkg-shlibdeps); the packages depend on each other at the exact version.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarrow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quarrow developers")
set(CPACK_PACKAGE_CONTACT "The Quarrow developers <quarrow@example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quarrow.example.org/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development)
set(CPACK_COMPONENT_PROGRAMS_DEPENDS library)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs need the libvelka of the build; dpkg-shlibdeps finds it there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QUARROW_BIN_DIR})

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME quarrow)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION mail)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "view, back up and mine mailbox files
Quarrow keeps a catalog of the mailbox files on the computer (personal
folders .pst/.ost files, DBX mail folders, mbox files and folders of .eml
messages), finds them by searching the disks, shows their folders, messages
and attachments, backs them up into plain files or ZIP archives and extracts
e-mail addresses into filtered lists.
.
The package also holds quarrow-cli (extraction and backup without a window),
boxseek (finds mailbox files on the disks), rindle (shows a web page's
source, HTML and text) and velka-dump (prints what libvelka reads).")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvelka${VELKA_SOVERSION})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # only libvelka1 holds a shared library
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${QUARROW_PACKAGING_DIR}/debian/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "mailbox library with a C interface
libvelka opens mbox files, folders of .eml messages, personal folders files
(.pst, .ost) and DBX mail folders and hands out their folders, messages and
attachments in fixed records through a small C interface.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvelka-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "mailbox library with a C interface - development files
libvelka opens mbox files, folders of .eml messages, personal folders files
(.pst, .ost) and DBX mail folders through a small C interface.
.
This package holds the header velka.h, the pkg-config file velka.pc and
the link to build programs against libvelka.")

include(CPack)
