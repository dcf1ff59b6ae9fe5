kerova_fuzz(fuzz_voice_ring ${CMAKE_CURRENT_SOURCE_DIR}/voice_ring_fuzz.cpp kerova_media)
