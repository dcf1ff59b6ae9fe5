find_package(SQLite3 REQUIRED)
kerova_bench(cache_events_bench ${CMAKE_CURRENT_SOURCE_DIR}/cache_events_bench.cpp kerova_client SQLite::SQLite3)
