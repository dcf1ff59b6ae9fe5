kerova_fuzz(fuzz_physics ${CMAKE_CURRENT_SOURCE_DIR}/physics_fuzz.cpp kerova_client)
