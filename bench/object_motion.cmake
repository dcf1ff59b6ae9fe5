# The world clock's object motion step next to a GLM loop of the same
# interpolations and matrices.
find_package(glm REQUIRED)
kerova_bench(object_motion_bench ${CMAKE_CURRENT_SOURCE_DIR}/object_motion_bench.cpp
             kerova_client_world kerova_render kerova_editor kerova_scene kerova_image kerova_core
             kerova_resources kerova_platform glm::glm ${CMAKE_DL_LIBS})
