kerova_fuzz(fuzz_avatar_events ${CMAKE_CURRENT_SOURCE_DIR}/avatar_events_fuzz.cpp kerova_client_world
            kerova_render kerova_editor kerova_scene kerova_image kerova_core kerova_platform)
