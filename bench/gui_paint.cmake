find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_CAIRO REQUIRED IMPORTED_TARGET cairo)
kerova_bench(gui_paint_bench ${CMAKE_CURRENT_SOURCE_DIR}/gui_paint_bench.cpp kerova_gui
             PkgConfig::BENCH_CAIRO)
