find_package(glm REQUIRED)
find_package(Eigen3 REQUIRED)
find_package(CGAL REQUIRED)
find_package(meshoptimizer REQUIRED)
find_package(ZLIB REQUIRED)
kerova_bench(scene_bench ${CMAKE_CURRENT_SOURCE_DIR}/scene_bench.cpp kerova_client_world kerova_editor
             kerova_scene kerova_net_compress kerova_core kerova_platform glm::glm Eigen3::Eigen
             CGAL::CGAL meshoptimizer::meshoptimizer ZLIB::ZLIB)
