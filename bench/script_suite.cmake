# Eleven programs written the same way for the script machine and Lua 5.4 (liblua5.4-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
kerova_bench(bench_script_suite ${CMAKE_CURRENT_SOURCE_DIR}/script_suite_bench.cpp kerova_script PkgConfig::LUA54)
