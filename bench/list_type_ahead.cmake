kerova_bench(list_type_ahead_bench ${CMAKE_CURRENT_SOURCE_DIR}/list_type_ahead_bench.cpp kerova_gui
             kerova_wsys)
