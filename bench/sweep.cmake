# The swept unit sphere against a triangle beside Bullet's continuous
# convex collision on the same cases.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SWEEP_BENCH_BULLET REQUIRED IMPORTED_TARGET bullet)
kerova_bench(sweep_bench ${CMAKE_CURRENT_SOURCE_DIR}/sweep_bench.cpp kerova_scene kerova_core
             PkgConfig::SWEEP_BENCH_BULLET)
