find_package(PkgConfig REQUIRED)
pkg_check_modules(BROAD_PHASE_BULLET REQUIRED IMPORTED_TARGET bullet)
kerova_bench(broad_phase_bench ${CMAKE_CURRENT_SOURCE_DIR}/broad_phase_bench.cpp kerova_scene kerova_core
             kerova_platform PkgConfig::BROAD_PHASE_BULLET)
