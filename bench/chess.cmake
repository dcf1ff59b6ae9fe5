kerova_bench(chess_bench chess_bench.cpp kerova_script)
