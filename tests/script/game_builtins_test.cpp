// The game built-ins through compiled scripts: the chess game of an object
// with its search thread, sudoku and the numbers game.
#include <gtest/gtest.h>

#include <string>

#include "script/chess_games.h"
#include "tests/script/machine_test_util.h"

namespace {

// Globals: int r, mtype, info at 0, 4, 8, then the strings.
struct chess_script {
  test_machine t;
  explicit chess_script(const std::string& body, uint32_t object = 7) {
    t.context.object_id = object;
    EXPECT_TRUE(t.load("int r; int mtype; int info; string(225) text; string(51) message; "
                       "string(15) moves; event start() { " +
                       body + " }"))
        << t.error;
  }
  int run() { return t.run_event(0); }
  int r() const { return t.global(0); }
  std::string text() const { return narrow(t.global_string(12)); }
  std::string message() const { return narrow(t.global_string(12 + 452)); }
  std::string moves() const { return narrow(t.global_string(12 + 452 + 104)); }
};

TEST(ChessBuiltins, AGameOfTwoScriptsOfOneObject) {
  chess_script none("r = chess_status();", 99);
  ASSERT_EQ(none.run(), 0);
  EXPECT_EQ(none.r(), -99);

  chess_script reset("text = chess_reset();");
  ASSERT_EQ(reset.run(), 0) << reset.t.error_text();
  EXPECT_EQ(reset.text().size(), 224u);
  EXPECT_EQ(reset.text().substr(0, 7), "A00WTa1");

  chess_script play("r = chess_play(\"e2e4\", out message, out moves, out mtype, out info);");
  ASSERT_EQ(play.run(), 0) << play.t.error_text();
  EXPECT_EQ(play.r(), 0);
  EXPECT_EQ(play.message(), "1. e2-e4  (WHITE P)");
  EXPECT_EQ(play.moves(), "M12WPe4");
  ASSERT_EQ(play.run(), 0);
  EXPECT_EQ(play.r(), 1) << "e2 is empty now";
  EXPECT_EQ(play.t.global(4), 2);  // INVALID_MOVE
  EXPECT_EQ(play.t.global(8), 6);  // NO_PIECE_TAKEN
  EXPECT_EQ(play.message(), "INVALID_MOVE e2e4 NO_PIECE_TAKEN");

  chess_script bad("r = chess_play(\"e2e\", out message, out moves, out mtype, out info);");
  EXPECT_EQ(bad.run(), E_STRING_TOO_LONG);
  chess_script junk("r = chess_play(\"ab12\", out message, out moves, out mtype, out info);");
  ASSERT_EQ(junk.run(), 0);
  EXPECT_EQ(junk.r(), 1);
  EXPECT_EQ(junk.message(), "INVALID MOVE ab12");

  test_machine small;
  small.context.object_id = 7;
  ASSERT_TRUE(small.load("int r; int mtype; int info; string(49) message; string(15) moves; "
                         "event start() { r = chess_play(\"e7e5\", out message, out moves, "
                         "out mtype, out info); }"))
      << small.error;
  EXPECT_EQ(small.run_event(0), E_STRING_TOO_LONG) << "room for 50 characters";

  // The computer answers: 1 while it searches, then the same move until played.
  test_machine compute;
  compute.context.object_id = 7;
  ASSERT_TRUE(compute.load("int r; string(5) move; event start() { r = chess_compute(2, out move); }"))
      << compute.error;
  ASSERT_EQ(compute.run_event(0), 0) << compute.error_text();
  EXPECT_EQ(compute.global(0), 1);
  EXPECT_EQ(narrow(compute.global_string(4)), "");
  wait_for_chess_searches();
  ASSERT_EQ(compute.run_event(0), 0);
  EXPECT_EQ(compute.global(0), 0);
  std::string move = narrow(compute.global_string(4));
  ASSERT_EQ(move.size(), 4u);
  ASSERT_EQ(compute.run_event(0), 0);
  EXPECT_EQ(narrow(compute.global_string(4)), move) << "the same move until chess_play";
  chess_script answer("r = chess_play(\"" + move + "\", out message, out moves, out mtype, out info);");
  ASSERT_EQ(answer.run(), 0);
  EXPECT_EQ(answer.r(), 0) << answer.message();
  EXPECT_EQ(answer.message().substr(0, 3), "2. ");

  test_machine level;
  level.context.object_id = 7;
  ASSERT_TRUE(level.load("int r; string(5) move; event start() { r = chess_compute(3, out move); }"));
  EXPECT_EQ(level.run_event(0), E_BAD_ARGUMENT);
  EXPECT_EQ(level.error_text(), "error: chess_compute : level 3 is not 2, 4, 6 or 8\n");
  remove_chess_game(7);
  ASSERT_EQ(none.run(), 0);
}

TEST(ChessBuiltins, ASearchHoldsTheBoardUntilItEnds) {
  chess_script reset("text = chess_reset();", 8);
  ASSERT_EQ(reset.run(), 0);
  // Depth 6 from the start has no pruning: long enough to be seen running.
  test_machine compute;
  compute.context.object_id = 8;
  ASSERT_TRUE(compute.load("int r; string(5) move; event start() { r = chess_compute(6, out move); }"));
  ASSERT_EQ(compute.run_event(0), 0);
  EXPECT_EQ(compute.global(0), 1);
  EXPECT_EQ(running_chess_searches(), 1);
  chess_script play("r = chess_play(\"e2e4\", out message, out moves, out mtype, out info);", 8);
  ASSERT_EQ(play.run(), 0);
  EXPECT_EQ(play.r(), -1);
  EXPECT_EQ(play.message(), "");
  chess_script status("r = chess_status();", 8);
  ASSERT_EQ(status.run(), 0);
  EXPECT_EQ(status.r(), -1);
  ASSERT_EQ(compute.run_event(0), 0);
  EXPECT_EQ(compute.global(0), 1) << "still running";
  // A new game replaces the one being searched; the old one is dropped by its
  // thread, which stops early.
  ASSERT_EQ(reset.run(), 0);
  ASSERT_EQ(status.run(), 0);
  EXPECT_EQ(status.r(), 0);
  ASSERT_EQ(play.run(), 0);
  EXPECT_EQ(play.r(), 0);
  wait_for_chess_searches();
  remove_chess_game(8);
}

TEST(ChessBuiltins, WornObjectsAreRefused) {
  const uint32_t worn = attachment_id_first + 5;
  chess_script reset("text = chess_reset();", worn);
  ASSERT_EQ(reset.run(), 0);
  EXPECT_EQ(reset.text(), "");
  EXPECT_EQ(reset.t.error_text(), "error: not allowed for worn object\n");
  chess_script status("r = chess_status();", worn);
  ASSERT_EQ(status.run(), 0);
  EXPECT_EQ(status.r(), -9);
  chess_script play("r = chess_play(\"e2e4\", out message, out moves, out mtype, out info);", worn);
  ASSERT_EQ(play.run(), 0);
  EXPECT_EQ(play.r(), -9);
  EXPECT_EQ(get_chess_status(worn), -99) << "no game was made";
}

TEST(PuzzleBuiltins, SudokuAndNumbers) {
  test_machine s;
  ASSERT_TRUE(s.load("string(81) grid; string(81) solution; event start() { "
                     "sudoku(out grid, out solution, 30); }"))
      << s.error;
  ASSERT_EQ(s.run_event(0), 0) << s.error_text();
  std::string grid = narrow(s.global_string(0)), solution = narrow(s.global_string(164));
  ASSERT_EQ(grid.size(), 81u);
  ASSERT_EQ(solution.size(), 81u);
  for (int c = 0; c < 81; ++c)
    if (grid[c] != '.') EXPECT_EQ(grid[c], solution[c]);
  test_machine short_grid;
  ASSERT_TRUE(short_grid.load("string(80) grid; string(81) solution; event start() { "
                              "sudoku(out grid, out solution, 30); }"));
  EXPECT_EQ(short_grid.run_event(0), E_STRING_TOO_LONG);

  test_machine n;
  ASSERT_TRUE(n.load("int nearest; int[6] a; string(33) text; event start() { a[0] = 25; "
                     "a[1] = 6; a[2] = 2; a[3] = 900; a[4] = 950; a[5] = 1000; "
                     "compte_est_bon(a, 100, out nearest, out text); }"))
      << n.error;
  ASSERT_EQ(n.run_event(0), 0) << n.error_text();
  EXPECT_EQ(n.global(0), 100);
  EXPECT_EQ(narrow(n.global_string(28)), "25x(6-2)");
  test_machine short_text;
  ASSERT_TRUE(short_text.load("int nearest; int[6] a; string(31) text; event start() { "
                              "compte_est_bon(a, 100, out nearest, out text); }"));
  EXPECT_EQ(short_text.run_event(0), E_STRING_TOO_LONG);
}

}  // namespace
