kerova_bench(bench_trace ${CMAKE_CURRENT_SOURCE_DIR}/trace_bench.cpp kerova_core)
