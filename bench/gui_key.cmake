find_package(X11 REQUIRED)
kerova_bench(gui_key_bench ${CMAKE_CURRENT_SOURCE_DIR}/gui_key_bench.cpp kerova_gui kerova_wsys_x11
             kerova_wsys kerova_core kerova_platform X11::X11)
