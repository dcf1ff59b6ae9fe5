kerova_fuzz(fuzz_net_frames ${CMAKE_CURRENT_SOURCE_DIR}/net_frames_fuzz.cpp kerova_net)
kerova_fuzz(fuzz_job_record ${CMAKE_CURRENT_SOURCE_DIR}/job_record_fuzz.cpp kerova_net)
