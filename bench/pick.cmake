# A pick on a mesh part of 100,000 triangles beside Embree's device, scene
# build and one rtcIntersect1.
find_package(embree 3 REQUIRED)
kerova_bench(pick_bench ${CMAKE_CURRENT_SOURCE_DIR}/pick_bench.cpp kerova_scene kerova_editor kerova_core
             embree)
target_include_directories(pick_bench PRIVATE ${PROJECT_SOURCE_DIR})
