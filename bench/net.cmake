# The transport beside zlib, OpenSSL, plain TCP and ENet.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_library(ENET_LIBRARY enet REQUIRED)
kerova_bench(net_bench ${CMAKE_CURRENT_SOURCE_DIR}/net_bench.cpp kerova_net OpenSSL::Crypto ZLIB::ZLIB
             ${ENET_LIBRARY})
