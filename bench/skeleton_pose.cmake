find_package(glm REQUIRED)
kerova_bench(skeleton_pose_bench ${CMAKE_CURRENT_SOURCE_DIR}/skeleton_pose_bench.cpp kerova_scene
             kerova_core kerova_platform glm::glm)
