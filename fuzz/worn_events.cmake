kerova_fuzz(fuzz_worn_events ${CMAKE_CURRENT_SOURCE_DIR}/worn_events_fuzz.cpp kerova_client)
