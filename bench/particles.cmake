# The particle pass at its budget; the depth heap sort next to std::sort.
kerova_bench(particle_bench ${CMAKE_CURRENT_SOURCE_DIR}/particle_bench.cpp
             kerova_client_world kerova_render kerova_editor kerova_scene kerova_image kerova_core
             kerova_resources kerova_platform ${CMAKE_DL_LIBS})
