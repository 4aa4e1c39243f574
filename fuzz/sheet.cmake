vorn_add_fuzzer(fuzz_ini SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ini.cpp LIBS vorn_platform)
vorn_add_fuzzer(fuzz_soundlist SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_soundlist.cpp LIBS vorn_model)
