find_package(GIF REQUIRED)
kerova_bench(chat_pictures_bench ${CMAKE_CURRENT_SOURCE_DIR}/chat_pictures_bench.cpp kerova_client GIF::GIF)
target_include_directories(chat_pictures_bench PRIVATE ${PROJECT_SOURCE_DIR})
