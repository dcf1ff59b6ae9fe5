kerova_fuzz(fuzz_webcam_picture ${CMAKE_CURRENT_SOURCE_DIR}/webcam_picture_fuzz.cpp kerova_image)
