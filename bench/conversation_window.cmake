find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_FREETYPE REQUIRED IMPORTED_TARGET freetype2 fontconfig)
kerova_bench(conversation_window_bench ${CMAKE_CURRENT_SOURCE_DIR}/conversation_window_bench.cpp
             kerova_client PkgConfig::BENCH_FREETYPE)
target_include_directories(conversation_window_bench PRIVATE ${PROJECT_SOURCE_DIR})
