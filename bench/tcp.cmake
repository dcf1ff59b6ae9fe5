kerova_bench(bench_tcp ${CMAKE_CURRENT_SOURCE_DIR}/tcp_bench.cpp kerova_net)
