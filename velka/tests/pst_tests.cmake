# Tests of the PST/OST stores (included from velka/tests/CMakeLists.txt).
quarrow_gtest(velka_pst_parts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pst_parts_test.cpp LIBS velka_objects)
quarrow_gtest(velka_pst_store_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pst_store_test.cpp LIBS velka PkgConfig::GMIME)
