find_package(SQLite3 REQUIRED)
kerova_bench(containers_bench ${CMAKE_CURRENT_SOURCE_DIR}/containers_bench.cpp kerova_world kerova_tables kerova_db SQLite::SQLite3)
