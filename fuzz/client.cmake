kerova_fuzz(fuzz_client_dispatch ${CMAKE_CURRENT_SOURCE_DIR}/client_dispatch_fuzz.cpp kerova_client)
kerova_fuzz(fuzz_cache_events ${CMAKE_CURRENT_SOURCE_DIR}/cache_events_fuzz.cpp kerova_client)
