# One target per image reader, all from one source: the define picks the reader.
foreach(reader png:0x89 gif:0x47 bmp:0x42 pcx:1 tiff:0x49 jpeg:0xFF)
  string(REPLACE ":" ";" parts ${reader})
  list(GET parts 0 name)
  list(GET parts 1 first)
  kerova_fuzz(fuzz_image_${name} ${CMAKE_CURRENT_SOURCE_DIR}/image_reader_fuzz.cpp kerova_image kerova_core)
  target_compile_definitions(fuzz_image_${name} PRIVATE IMAGE_FUZZ_FIRST=${first})
endforeach()
kerova_fuzz(fuzz_webcam_picture ${CMAKE_CURRENT_SOURCE_DIR}/webcam_picture_fuzz.cpp kerova_image)
