kerova_bench(bench_zone_grid ${CMAKE_CURRENT_SOURCE_DIR}/zone_grid_bench.cpp kerova_world kerova_tables kerova_db)
