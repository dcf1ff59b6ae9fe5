kerova_fuzz(fuzz_signature ${CMAKE_CURRENT_SOURCE_DIR}/signature_fuzz.cpp kerova_net_crypto kerova_exe_key)
