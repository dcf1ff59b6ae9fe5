kerova_bench(bench_trace ${CMAKE_CURRENT_SOURCE_DIR}/trace_bench.cpp kerova_core)
target_include_directories(bench_trace PRIVATE ${PROJECT_SOURCE_DIR})
