# Our AES, SHA-2, MD5, CRC-32 and Adler-32 beside OpenSSL's and zlib's.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
kerova_bench(crypto_bench ${CMAKE_CURRENT_SOURCE_DIR}/crypto_bench.cpp
  kerova_net_crypto kerova_core OpenSSL::Crypto ZLIB::ZLIB)
