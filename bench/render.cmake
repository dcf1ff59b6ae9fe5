# The GL back end's draws and pick read, next to bare GL doing the same; runs
# on the render thread of an off-screen renderer (llvmpipe when set so).
add_executable(render_bench ${CMAKE_CURRENT_SOURCE_DIR}/render_bench.cpp)
target_link_libraries(render_bench PRIVATE kerova_render kerova_resources benchmark::benchmark)
