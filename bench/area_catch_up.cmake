find_package(SQLite3 REQUIRED)
kerova_bench(area_catch_up_bench ${CMAKE_CURRENT_SOURCE_DIR}/area_catch_up_bench.cpp kerova_world kerova_tables kerova_db SQLite::SQLite3)
