find_package(OpenSSL REQUIRED)
kerova_bench(bench_rsa ${CMAKE_CURRENT_SOURCE_DIR}/rsa_bench.cpp kerova_net_crypto OpenSSL::Crypto)
target_compile_options(bench_rsa PRIVATE -Wno-deprecated-declarations)
