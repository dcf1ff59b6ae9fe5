find_package(SQLite3 REQUIRED)
kerova_bench(money_journal_bench ${CMAKE_CURRENT_SOURCE_DIR}/money_journal_bench.cpp kerova_client SQLite::SQLite3)
