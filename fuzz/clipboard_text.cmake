kerova_fuzz(fuzz_clipboard_text ${CMAKE_CURRENT_SOURCE_DIR}/clipboard_text_fuzz.cpp kerova_wsys)
