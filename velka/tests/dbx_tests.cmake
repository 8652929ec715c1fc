# Tests of the Outlook Express stores (included from velka/src/dbx/CMakeLists.txt).
set(DBX_TESTS ${CMAKE_CURRENT_LIST_DIR})
quarrow_gtest(velka_dbx_file_test SOURCES ${DBX_TESTS}/dbx_file_test.cpp ${DBX_TESTS}/dbx_writer.cpp LIBS velka_dbx)
quarrow_gtest(velka_dbx_store_test SOURCES ${DBX_TESTS}/dbx_store_test.cpp ${DBX_TESTS}/dbx_writer.cpp LIBS velka platform)

# The fuzz target compiles the reader itself, so that all of it is instrumented.
if(QUARROW_FUZZ)
  add_executable(velka_dbx_fuzz ${DBX_TESTS}/dbx_fuzz.cpp ${PROJECT_SOURCE_DIR}/velka/src/dbx/dbx_file.cpp)
  target_include_directories(velka_dbx_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/velka/src ${PROJECT_SOURCE_DIR}/velka/include)
  target_compile_options(velka_dbx_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(velka_dbx_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
