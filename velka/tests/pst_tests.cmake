# Tests of the PST/OST stores (included from velka/tests/CMakeLists.txt).
quarrow_gtest(velka_pst_parts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pst_parts_test.cpp LIBS velka_objects)
quarrow_gtest(velka_pst_store_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pst_store_test.cpp LIBS velka PkgConfig::GMIME
              THREADS "PstStore.HandlesInSeveralThreadsSeeWhatOneSees")
quarrow_gtest(velka_msg_writer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/msg_writer_test.cpp LIBS velka_objects)
quarrow_gtest(velka_pst_msg_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pst_msg_test.cpp
              LIBS velka PkgConfig::GMIME PkgConfig::LIBGSF
              THREADS "PstMessageFile.SameBytesEveryTimeAndLengthAgreesWithData:PstMessageFile.TheModeBelongsToTheCallingThread")

# The fuzz target compiles the text readers and the message file writer itself,
# so that all of them are instrumented.
if(QUARROW_FUZZ)
  add_executable(velka_pst_fuzz ${CMAKE_CURRENT_LIST_DIR}/pst_fuzz.cpp
                 ${PROJECT_SOURCE_DIR}/velka/src/pst/rtf_text.cpp ${PROJECT_SOURCE_DIR}/velka/src/pst/pst_mime.cpp
                 ${PROJECT_SOURCE_DIR}/velka/src/pst/pff.cpp ${PROJECT_SOURCE_DIR}/velka/src/textutil.cpp
                 ${PROJECT_SOURCE_DIR}/velka/src/pst/msg_writer.cpp
                 ${PROJECT_SOURCE_DIR}/velka/src/mime/gmime_init.cpp
                 ${PROJECT_SOURCE_DIR}/velka/src/mime/encoded_words.cpp)
  target_include_directories(velka_pst_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/velka/src ${PROJECT_SOURCE_DIR}/velka/include)
  target_link_libraries(velka_pst_fuzz PRIVATE PkgConfig::GMIME PkgConfig::LIBPFF PkgConfig::LIBGSF)
  target_compile_options(velka_pst_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(velka_pst_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
