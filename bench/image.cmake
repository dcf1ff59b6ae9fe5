find_package(PNG REQUIRED)
find_library(TURBOJPEG_LIBRARY turbojpeg REQUIRED)
kerova_bench(image_writer_bench ${CMAKE_CURRENT_SOURCE_DIR}/image_writer_bench.cpp kerova_image
             PNG::PNG ${TURBOJPEG_LIBRARY})
