kerova_fuzz(fuzz_web_request ${CMAKE_CURRENT_SOURCE_DIR}/web_request_fuzz.cpp kerova_web)
kerova_fuzz(fuzz_web_multipart ${CMAKE_CURRENT_SOURCE_DIR}/web_multipart_fuzz.cpp kerova_web)
kerova_fuzz(fuzz_html_filter ${CMAKE_CURRENT_SOURCE_DIR}/html_filter_fuzz.cpp kerova_web)
