vorn_add_fuzzer(fuzz_osc SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_osc.cpp LIBS vorn_remote)
