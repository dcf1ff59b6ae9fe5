kerova_fuzz(fuzz_db_open ${CMAKE_CURRENT_SOURCE_DIR}/db_open_fuzz.cpp kerova_db)
