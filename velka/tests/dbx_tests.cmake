# Tests of the Outlook Express stores (included from velka/src/dbx/CMakeLists.txt).
set(DBX_TESTS ${CMAKE_CURRENT_LIST_DIR})
quarrow_gtest(velka_dbx_file_test SOURCES ${DBX_TESTS}/dbx_file_test.cpp ${DBX_TESTS}/dbx_writer.cpp LIBS velka_dbx)
quarrow_gtest(velka_dbx_store_test SOURCES ${DBX_TESTS}/dbx_store_test.cpp ${DBX_TESTS}/dbx_writer.cpp LIBS velka platform)
