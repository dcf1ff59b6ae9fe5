kerova_fuzz(fuzz_container_upload ${CMAKE_CURRENT_SOURCE_DIR}/container_upload_fuzz.cpp kerova_world)
kerova_fuzz(fuzz_mesh_check ${CMAKE_CURRENT_SOURCE_DIR}/mesh_check_fuzz.cpp kerova_editor)
kerova_fuzz(fuzz_geometry_decode ${CMAKE_CURRENT_SOURCE_DIR}/geometry_decode_fuzz.cpp kerova_world)
