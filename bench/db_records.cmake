find_package(SQLite3 REQUIRED)
kerova_bench(db_records_bench ${CMAKE_CURRENT_SOURCE_DIR}/db_records_bench.cpp kerova_db SQLite::SQLite3)
