# Channel 0 with a thousand avatars: moves, the 16 ms steps and the voice
# mix, beside a plain two-map schedule and libopus's own encoder.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPUS_BENCH REQUIRED IMPORTED_TARGET opus)
kerova_bench(channel0_bench ${CMAKE_CURRENT_SOURCE_DIR}/channel0_bench.cpp kerova_server PkgConfig::OPUS_BENCH)
