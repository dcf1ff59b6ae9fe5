kerova_fuzz(fuzz_gui_messages ${CMAKE_CURRENT_SOURCE_DIR}/gui_messages_fuzz.cpp kerova_gui kerova_wsys kerova_core)
