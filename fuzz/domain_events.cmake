kerova_fuzz(fuzz_domain_events ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_domain_events.cpp kerova_client)
