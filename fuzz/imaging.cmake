vorn_add_fuzzer(fuzz_tga SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_tga.cpp LIBS vorn_imaging)
vorn_add_fuzzer(fuzz_psd SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_psd.cpp LIBS vorn_imaging)
