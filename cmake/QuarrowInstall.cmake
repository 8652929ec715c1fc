# cmake --install: the suite laid out as a Linux desktop program (GNUInstallDirs).
#
#   bin/                      quarrow, quarrow-cli, boxseek, rindle, velka-dump
#   lib/                      libvelka.so.SOVERSION (+ the libvelka.so link)
#   lib/quarrow/              libquarrow-web.so, the web extraction's browser
#                             module, loaded by quarrow and quarrow-cli by its
#                             full path (never through the library path)
#   include/velka.h, lib/pkgconfig/velka.pc
#   share/quarrow/            the shipped files: Settings/ (copied into the
#                             user's config folder at first start), Help.html,
#                             rindle's start and help pages
#   share/applications, share/icons/hicolor, share/metainfo, share/mime/packages,
#   share/man/man1, share/doc/<package>
#
# Three components, one Debian package each (cmake/QuarrowPackage.cmake):
# programs (quarrow), library (libvelka1), development (libvelka-dev).
# Programs find the library through a RUNPATH relative to their own folder
# and the shipped files through QUARROW_SHIPPED_FROM_BIN, so an installed
# tree works wherever it is unpacked.

set(QUARROW_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(QUARROW_GENERATED_DIR ${CMAKE_BINARY_DIR}/packaging)

# ---- the library and its development files
install(TARGETS velka
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_SKIP)
install(TARGETS velka
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development NAMELINK_ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/velka/include/velka.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# velka.pc finds its prefix from its own place, so it stays right in a package
# built for /usr from a tree configured for /usr/local, and in an unpacked copy.
file(RELATIVE_PATH VELKA_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VELKA_PC_TO_PREFIX "${VELKA_PC_TO_PREFIX}")
configure_file(${QUARROW_PACKAGING_DIR}/velka.pc.in ${QUARROW_GENERATED_DIR}/velka.pc @ONLY)
install(FILES ${QUARROW_GENERATED_DIR}/velka.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# ---- programs and shipped files
install(TARGETS quarrow-cli velka-dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
if(QUARROW_GUI)
  install(TARGETS quarrow boxseek rindle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  install(TARGETS quarrow-web LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quarrow COMPONENT programs)
endif()
set(QUARROW_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/quarrow)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/quarrow/shell/shipped/ ${CMAKE_SOURCE_DIR}/rindle/shipped/
        DESTINATION ${QUARROW_SHARE_DIR} COMPONENT programs)

# ---- desktop integration (the window programs only)
if(QUARROW_GUI)
  install(FILES ${QUARROW_PACKAGING_DIR}/desktop/quarrow.desktop ${QUARROW_PACKAGING_DIR}/desktop/boxseek.desktop
                ${QUARROW_PACKAGING_DIR}/desktop/rindle.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT programs)
  foreach(app quarrow boxseek rindle)
    configure_file(${QUARROW_PACKAGING_DIR}/desktop/org.example.${app}.metainfo.xml.in
                   ${QUARROW_GENERATED_DIR}/org.example.${app}.metainfo.xml @ONLY)
    install(FILES ${QUARROW_GENERATED_DIR}/org.example.${app}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT programs)
  endforeach()
  install(FILES ${QUARROW_PACKAGING_DIR}/desktop/quarrow-mime.xml RENAME quarrow.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT programs)

  # Icons: the drawn SVGs, and PNGs rendered from them at the usual sizes.
  set(QUARROW_ICON_SIZES 16 22 24 32 48 64 128 256)
  find_program(RSVG_CONVERT rsvg-convert)
  set(QUARROW_ICON_PNGS)
  foreach(app quarrow boxseek rindle)
    install(FILES ${QUARROW_PACKAGING_DIR}/icons/${app}.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT programs)
    if(RSVG_CONVERT)
      foreach(size ${QUARROW_ICON_SIZES})
        set(png ${QUARROW_GENERATED_DIR}/icons/${size}x${size}/apps/${app}.png)
        add_custom_command(OUTPUT ${png}
          COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARROW_GENERATED_DIR}/icons/${size}x${size}/apps
          COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${QUARROW_PACKAGING_DIR}/icons/${app}.svg
          DEPENDS ${QUARROW_PACKAGING_DIR}/icons/${app}.svg VERBATIM)
        list(APPEND QUARROW_ICON_PNGS ${png})
      endforeach()
    endif()
  endforeach()
  if(RSVG_CONVERT)
    add_custom_target(quarrow_icons ALL DEPENDS ${QUARROW_ICON_PNGS})
    install(DIRECTORY ${QUARROW_GENERATED_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
            COMPONENT programs FILES_MATCHING PATTERN "*.png")
  else()
    message(STATUS "rsvg-convert not found: only the scalable icons are installed")
  endif()
endif()

# ---- manual pages: quarrow-cli and velka-dump from their --help (help2man),
# the window programs written by hand; all compressed as Debian wants them.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
set(QUARROW_MAN_DIR ${QUARROW_GENERATED_DIR}/man)
set(QUARROW_MAN_PAGES)
if(HELP2MAN AND GZIP AND NOT QUARROW_SANITIZE AND NOT QUARROW_FUZZ)
  foreach(pair "quarrow-cli|extract addresses from mailboxes and back them up, without a window"
               "velka-dump|print what libvelka reads from a mailbox")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 tool)
    list(GET pair 1 name)
    add_custom_command(OUTPUT ${QUARROW_MAN_DIR}/${tool}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARROW_MAN_DIR}
      COMMAND ${HELP2MAN} --no-info --section=1 --name=${name}
              --include=${QUARROW_PACKAGING_DIR}/man/${tool}.h2m
              --output=${QUARROW_MAN_DIR}/${tool}.1 $<TARGET_FILE:${tool}>
      COMMAND ${GZIP} -9nf ${QUARROW_MAN_DIR}/${tool}.1
      DEPENDS ${tool} ${QUARROW_PACKAGING_DIR}/man/${tool}.h2m VERBATIM)
    list(APPEND QUARROW_MAN_PAGES ${QUARROW_MAN_DIR}/${tool}.1.gz)
  endforeach()
else()
  message(STATUS "help2man or gzip not found (or a sanitizer build): no manual pages for quarrow-cli and velka-dump")
endif()
if(GZIP AND QUARROW_GUI)
  foreach(app quarrow boxseek rindle)
    add_custom_command(OUTPUT ${QUARROW_MAN_DIR}/${app}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARROW_MAN_DIR}
      COMMAND ${GZIP} -9nc ${QUARROW_PACKAGING_DIR}/man/${app}.1 > ${QUARROW_MAN_DIR}/${app}.1.gz
      DEPENDS ${QUARROW_PACKAGING_DIR}/man/${app}.1)
    list(APPEND QUARROW_MAN_PAGES ${QUARROW_MAN_DIR}/${app}.1.gz)
  endforeach()
endif()
if(QUARROW_MAN_PAGES)
  add_custom_target(quarrow_man_pages ALL DEPENDS ${QUARROW_MAN_PAGES})
  install(FILES ${QUARROW_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endif()

# ---- share/doc/<package>: copyright and changelog, one set per package.
configure_file(${QUARROW_PACKAGING_DIR}/debian/changelog.in ${QUARROW_GENERATED_DIR}/changelog @ONLY)
if(GZIP)
  add_custom_command(OUTPUT ${QUARROW_GENERATED_DIR}/changelog.gz
    COMMAND ${GZIP} -9nc ${QUARROW_GENERATED_DIR}/changelog > ${QUARROW_GENERATED_DIR}/changelog.gz
    DEPENDS ${QUARROW_GENERATED_DIR}/changelog)
  add_custom_target(quarrow_changelog ALL DEPENDS ${QUARROW_GENERATED_DIR}/changelog.gz)
  foreach(pair "programs|quarrow" "library|libvelka${VELKA_SOVERSION}" "development|libvelka-dev")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${QUARROW_PACKAGING_DIR}/debian/copyright ${QUARROW_GENERATED_DIR}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endforeach()
endif()


# The install tree as users and packagers meet it (a sanitizer or fuzz build
# is no tree to install).
if(NOT QUARROW_SANITIZE AND NOT QUARROW_FUZZ)
  add_test(NAME install_tree COMMAND bash ${QUARROW_PACKAGING_DIR}/tests/install_tree_test.sh ${CMAKE_BINARY_DIR}
                                     $<$<BOOL:${QUARROW_GUI}>:gui>)
  set_tests_properties(install_tree PROPERTIES TIMEOUT 300)
endif()

include(${CMAKE_SOURCE_DIR}/cmake/QuarrowPackage.cmake)
