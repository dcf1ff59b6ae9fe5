find_package(OpenSSL REQUIRED)
kerova_bench(bench_client ${CMAKE_CURRENT_SOURCE_DIR}/client_bench.cpp kerova_client OpenSSL::Crypto)
