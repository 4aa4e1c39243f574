# The reader is compiled in on its own: it needs only FFmpeg's byte helpers and Qt's devices.
vorn_add_fuzzer(fuzz_caf SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_caf.cpp ${PROJECT_SOURCE_DIR}/src/audio/CodecStart.cpp
                LIBS PkgConfig::FFMPEG Qt6::Core)
target_include_directories(fuzz_caf PRIVATE ${PROJECT_SOURCE_DIR}/src)
