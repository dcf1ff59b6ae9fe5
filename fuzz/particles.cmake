kerova_fuzz(fuzz_particle ${CMAKE_CURRENT_SOURCE_DIR}/particle_fuzz.cpp kerova_client_world
            kerova_render kerova_editor kerova_scene kerova_image kerova_core kerova_resources
            kerova_platform ${CMAKE_DL_LIBS})
