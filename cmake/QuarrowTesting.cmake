# The test programs that hold tests labelled threads (the ThreadSanitizer
# build builds only these: cmake --build build-tsan --target thread_tests).
add_custom_target(thread_tests)

option(QUARROW_PCH "Precompile the headers of Qt's widgets and of GoogleTest once for every target using them" ON)

# quarrow_add_tests(): an area's tests/ folder, when tests are built.
macro(quarrow_add_tests)
  if(QUARROW_TESTS)
    add_subdirectory(tests)
  endif()
endmacro()

# GoogleTest's header and the standard headers every test uses are precompiled
# once, with the first test program, and every other one reuses them.
set(QUARROW_GTEST_PCH_HEADERS <gtest/gtest.h> <string> <vector> <map> <memory> <functional>
  <filesystem> <fstream> <sstream> <atomic> <thread> <chrono> <cstring> <algorithm>)
function(quarrow_gtest_pch target)
  if(NOT QUARROW_PCH)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY QUARROW_GTEST_PCH_OWNER)
  if(NOT owner)
    set_property(GLOBAL PROPERTY QUARROW_GTEST_PCH_OWNER ${target})
    target_precompile_headers(${target} PRIVATE ${QUARROW_GTEST_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()

# quarrow_gtest(NAME SOURCES... LIBS ... [THREADS filter]): a GoogleTest executable
# for core code. THREADS is a GoogleTest filter ("Suite.*:Other.Name") naming
# the tests that run code on more than one thread; they get the ctest label
# "threads" (ctest -L threads), which the ThreadSanitizer build runs.
function(quarrow_gtest name)
  if(NOT QUARROW_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "THREADS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # (a test with C sources of its own compiles without: the header is C++)
  set(c_sources ${T_SOURCES})
  list(FILTER c_sources INCLUDE REGEX "\\.c$")
  if(NOT c_sources)
    quarrow_gtest_pch(${name})
  endif()
  # libpff's and GMime's compile flags give these to the tests reading mail
  # directly; given to every test, one precompiled header serves them all.
  target_compile_definitions(${name} PRIVATE _LARGEFILE64_SOURCE)
  target_compile_options(${name} PRIVATE -pthread)
  target_compile_definitions(${name} PRIVATE QUARROW_TESTDATA="${QUARROW_TESTDATA}"
                                             QUARROW_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_THREADS)
    gtest_discover_tests(${name} TEST_FILTER "-${T_THREADS}" DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    gtest_discover_tests(${name} TEST_FILTER "${T_THREADS}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 LABELS threads)
    add_dependencies(thread_tests ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# quarrow_qttest(NAME SOURCES... LIBS ... [WEBENGINE]): a Qt Test executable for windows,
# run offscreen (or under Xvfb when it needs WebEngine).
function(quarrow_qttest name)
  cmake_parse_arguments(T "WEBENGINE" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QUARROW_GUI OR NOT QUARROW_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test Qt6::Widgets)
  quarrow_qt_pch(${name})
  target_compile_definitions(${name} PRIVATE QUARROW_TESTDATA="${QUARROW_TESTDATA}"
                                             QUARROW_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             QUARROW_BIN_DIR="${QUARROW_BIN_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_WEBENGINE)
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT
      "QTWEBENGINE_DISABLE_SANDBOX=1;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --disable-background-networking --disable-component-update --disable-sync --disable-quic --no-first-run")
  else()
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# quarrow_fuzz(NAME SOURCES... [LIBS ...]): a libFuzzer target (QUARROW_FUZZ
# builds only, with clang). The code under test is listed among SOURCES so
# that all of it is instrumented; LIBS are linked as they are.
function(quarrow_fuzz name)
  if(NOT QUARROW_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE
    ${PROJECT_SOURCE_DIR}/quarrow/shell/core ${PROJECT_SOURCE_DIR}/quarrow/mailbox/core
    ${PROJECT_SOURCE_DIR}/quarrow/extract/core ${PROJECT_SOURCE_DIR}/quarrow/backup/core
    ${PROJECT_SOURCE_DIR}/velka/include)
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

# Qt's widget headers are most of what a window file compiles: they are
# precompiled once, with quarrow_uikit, and every other window library, the
# window tests and the windows of boxseek and rindle reuse that header.
# -DQUARROW_PCH=OFF compiles without it.
set(QUARROW_QT_PCH_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QTimer> <QtCore/QPointer>
  <QtCore/QUrl> <QtCore/QDir> <QtCore/QFileInfo> <QtCore/QAbstractItemModel>
  <QtGui/QIcon> <QtGui/QKeyEvent> <QtGui/QPainter> <QtGui/QScreen> <QtGui/QDesktopServices>
  <QtWidgets/QApplication> <QtWidgets/QWidget> <QtWidgets/QDialog> <QtWidgets/QMainWindow>
  <QtWidgets/QLabel> <QtWidgets/QPushButton> <QtWidgets/QToolButton> <QtWidgets/QCheckBox>
  <QtWidgets/QLineEdit> <QtWidgets/QPlainTextEdit> <QtWidgets/QComboBox> <QtWidgets/QListWidget>
  <QtWidgets/QTreeView> <QtWidgets/QHeaderView> <QtWidgets/QTabWidget> <QtWidgets/QMessageBox>
  <QtWidgets/QFileDialog> <QtWidgets/QMenu> <QtWidgets/QStatusBar> <QtWidgets/QProgressBar>
  <QtWidgets/QBoxLayout> <QtWidgets/QGridLayout> <QtWidgets/QStyle> <QtWidgets/QToolBar>)
function(quarrow_qt_pch target)
  if(NOT QUARROW_GUI OR NOT QUARROW_PCH)
    return()
  endif()
  if(target STREQUAL "quarrow_uikit")
    target_precompile_headers(${target} PRIVATE ${QUARROW_QT_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM quarrow_uikit)
  endif()
endfunction()
