find_package(PNG REQUIRED)
find_package(GIF REQUIRED)
find_package(TIFF REQUIRED)
find_package(JPEG REQUIRED)
kerova_bench(image_bench ${CMAKE_CURRENT_SOURCE_DIR}/image_bench.cpp kerova_image kerova_core PNG::PNG GIF::GIF
             TIFF::TIFF JPEG::JPEG turbojpeg)
kerova_bench(image_writer_bench ${CMAKE_CURRENT_SOURCE_DIR}/image_writer_bench.cpp kerova_image
             PNG::PNG GIF::GIF TIFF::TIFF turbojpeg)
target_include_directories(image_writer_bench PRIVATE ${PROJECT_SOURCE_DIR})
