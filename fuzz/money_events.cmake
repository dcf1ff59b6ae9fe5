kerova_fuzz(fuzz_money_events ${CMAKE_CURRENT_SOURCE_DIR}/money_events_fuzz.cpp kerova_client)
