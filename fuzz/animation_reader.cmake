kerova_fuzz(fuzz_animation_reader ${CMAKE_CURRENT_SOURCE_DIR}/animation_reader_fuzz.cpp kerova_scene
            kerova_core kerova_platform)
