find_package(glm REQUIRED)
kerova_bench(skinning_bench ${CMAKE_CURRENT_SOURCE_DIR}/skinning_bench.cpp kerova_client_world glm::glm)
