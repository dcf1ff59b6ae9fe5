kerova_fuzz(fuzz_mesh_decode ${CMAKE_CURRENT_SOURCE_DIR}/mesh_decode_fuzz.cpp kerova_client_world
            kerova_editor kerova_scene kerova_core kerova_platform)
kerova_fuzz(fuzz_move_buffer ${CMAKE_CURRENT_SOURCE_DIR}/move_buffer_fuzz.cpp kerova_scene kerova_core
            kerova_platform)
kerova_fuzz(fuzz_stored_blob ${CMAKE_CURRENT_SOURCE_DIR}/stored_blob_fuzz.cpp kerova_scene
            kerova_net_compress kerova_core kerova_platform)
