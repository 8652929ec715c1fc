# Tests of the Outlook Express stores (included from velka/src/dbx/CMakeLists.txt).
set(DBX_TESTS ${CMAKE_CURRENT_LIST_DIR})
if(QUARROW_TESTS)
  # Writes .dbx files for the tests and the benchmark (compiled once).
  add_library(velka_dbx_writer STATIC ${DBX_TESTS}/dbx_writer.cpp)
  target_include_directories(velka_dbx_writer PUBLIC ${DBX_TESTS})
endif()
quarrow_gtest(velka_dbx_file_test SOURCES ${DBX_TESTS}/dbx_file_test.cpp LIBS velka_dbx velka_dbx_writer)
quarrow_gtest(velka_dbx_store_test SOURCES ${DBX_TESTS}/dbx_store_test.cpp LIBS velka platform velka_dbx_writer)

# The fuzz target compiles the reader itself, so that all of it is instrumented.
if(QUARROW_FUZZ)
  add_executable(velka_dbx_fuzz ${DBX_TESTS}/dbx_fuzz.cpp ${PROJECT_SOURCE_DIR}/velka/src/dbx/dbx_file.cpp)
  target_include_directories(velka_dbx_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/velka/src ${PROJECT_SOURCE_DIR}/velka/include)
  target_compile_options(velka_dbx_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(velka_dbx_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
