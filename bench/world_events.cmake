find_package(SQLite3 REQUIRED)
kerova_bench(world_events_bench ${CMAKE_CURRENT_SOURCE_DIR}/world_events_bench.cpp kerova_world kerova_tables kerova_db SQLite::SQLite3)
