# The move-job player on 10,000 playing objects next to a GLM loop of the
# same interpolations.
find_package(glm REQUIRED)
kerova_bench(move_player_bench ${CMAKE_CURRENT_SOURCE_DIR}/move_player_bench.cpp kerova_scene
             kerova_core kerova_platform glm::glm)
