kerova_bench(chat_relay_bench ${CMAKE_CURRENT_SOURCE_DIR}/chat_relay_bench.cpp kerova_client)
target_include_directories(chat_relay_bench PRIVATE ${PROJECT_SOURCE_DIR})
