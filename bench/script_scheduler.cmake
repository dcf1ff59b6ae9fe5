# The server's script scheduler on a real server database: 10,000 queued
# events across 1,000 scripts, and 100 scripts that loop for ever.
kerova_bench(bench_script_scheduler ${CMAKE_CURRENT_SOURCE_DIR}/script_scheduler_bench.cpp kerova_server)
