# The script machine beside Lua 5.4 running equivalent programs (liblua5.4-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
kerova_bench(bench_script_machine ${CMAKE_CURRENT_SOURCE_DIR}/script_machine_bench.cpp kerova_script PkgConfig::LUA54)
