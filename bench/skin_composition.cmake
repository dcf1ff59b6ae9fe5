find_package(PkgConfig REQUIRED)
pkg_check_modules(SKIN_PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
kerova_bench(skin_composition_bench ${CMAKE_CURRENT_SOURCE_DIR}/skin_composition_bench.cpp kerova_client
             PkgConfig::SKIN_PIXMAN)
