# libnoise (Debian's libnoise-dev has no CMake or pkg-config file): the
# six-octave Perlin peer of the cloud layers.
find_path(LIBNOISE_INCLUDE libnoise/noise.h REQUIRED)
find_library(LIBNOISE_LIBRARY noise REQUIRED)
kerova_bench(clouds_bench ${CMAKE_CURRENT_SOURCE_DIR}/clouds_bench.cpp kerova_client_world ${LIBNOISE_LIBRARY})
target_include_directories(clouds_bench PRIVATE ${LIBNOISE_INCLUDE})
