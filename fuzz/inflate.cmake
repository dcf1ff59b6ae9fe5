kerova_fuzz(fuzz_inflate ${CMAKE_CURRENT_SOURCE_DIR}/inflate_fuzz.cpp kerova_net_compress)
