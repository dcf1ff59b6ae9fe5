# Collision trees beside Bullet's btBvhTriangleMeshShape: tree build and box
# queries on the same meshes.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BULLET_TREE_BENCH REQUIRED IMPORTED_TARGET bullet)
kerova_bench(collision_tree_bench ${CMAKE_CURRENT_SOURCE_DIR}/collision_tree_bench.cpp kerova_scene
             kerova_editor kerova_core PkgConfig::BULLET_TREE_BENCH)
