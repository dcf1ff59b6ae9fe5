kerova_fuzz(fuzz_canvas ${CMAKE_CURRENT_SOURCE_DIR}/canvas_fuzz.cpp kerova_gui kerova_core)
