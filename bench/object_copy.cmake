find_package(SQLite3 REQUIRED)
kerova_bench(object_copy_bench ${CMAKE_CURRENT_SOURCE_DIR}/object_copy_bench.cpp kerova_client SQLite::SQLite3)
