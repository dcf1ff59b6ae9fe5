find_package(ZLIB REQUIRED)
find_library(LIBDEFLATE_LIBRARY deflate REQUIRED)
find_path(LIBDEFLATE_INCLUDE libdeflate.h REQUIRED)
kerova_bench(compress_bench ${CMAKE_CURRENT_SOURCE_DIR}/compress_bench.cpp kerova_net_compress ZLIB::ZLIB
             ${LIBDEFLATE_LIBRARY})
target_include_directories(compress_bench PRIVATE ${LIBDEFLATE_INCLUDE})
