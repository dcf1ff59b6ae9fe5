kerova_fuzz(fuzz_script_compile ${CMAKE_CURRENT_SOURCE_DIR}/script_compile_fuzz.cpp kerova_script)
kerova_fuzz(fuzz_script_machine ${CMAKE_CURRENT_SOURCE_DIR}/script_machine_fuzz.cpp kerova_script)
kerova_fuzz(fuzz_move_jobs ${CMAKE_CURRENT_SOURCE_DIR}/move_jobs_fuzz.cpp kerova_script)
