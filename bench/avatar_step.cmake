find_package(PkgConfig REQUIRED)
pkg_check_modules(AVATAR_STEP_BULLET REQUIRED IMPORTED_TARGET bullet)
kerova_bench(avatar_step_bench ${CMAKE_CURRENT_SOURCE_DIR}/avatar_step_bench.cpp kerova_client
             PkgConfig::AVATAR_STEP_BULLET)
