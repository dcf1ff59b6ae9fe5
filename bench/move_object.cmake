# The move-object request end to end over the server's dispatch, with the
# fake transport of the server tests counting what leaves.
kerova_bench(move_object_bench ${CMAKE_CURRENT_SOURCE_DIR}/move_object_bench.cpp kerova_server)
target_sources(move_object_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/server/server_test_util.cpp)
target_include_directories(move_object_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/server)
