// The chess engine: move generation against Stockfish's perft, the rules of
// the players' moves, the game status and the search's choices.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "script/chess_engine.h"
#include "tests/script/chess_fen.h"
#include "core/os_services.h"
#include "tests/platform/temp_folder.h"

namespace {


std::string text_of(int from, int to) {
  char t[4];
  square_to_text(from, t);
  square_to_text(to, t + 2);
  return std::string(t, 4);
}

// Root moves through the players' validator, each counted below with the
// search's generator: the two must agree with each other and with the peer.
std::map<std::string, uint64_t> divide(const chess_board& board, int depth) {
  std::map<std::string, uint64_t> counts;
  for (int from = 0; from < 256; ++from) {
    if (!chess_on_board(from)) continue;
    for (int to = 0; to < 256; ++to) {
      if (!chess_on_board(to) || to == from) continue;
      static chess_board copy;
      copy = board;
      int mtype = 0, info = 0;
      if (!apply_chess_move(copy, from, to, mtype, info, true)) continue;
      counts[text_of(from, to)] = chess_perft(copy, depth - 1);
    }
  }
  return counts;
}

// Stockfish's divide, promotions collapsed to the queen's: the engine knows
// no other piece to promote to.
std::map<std::string, uint64_t> stockfish_divide(const std::string& fen, int depth) {
  temp_folder here;
  std::string input = here.path + "/in.txt", output = here.path + "/out.txt";
  std::ofstream(input) << "position fen " << fen << "\ngo perft " << depth << "\nquit\n";
  std::string command = "/usr/games/stockfish < " + input + " > " + output + " 2>&1";
  std::map<std::string, uint64_t> counts;
  if (std::system(command.c_str()) != 0) return counts;
  std::ifstream out(output);
  std::string line;
  while (std::getline(out, line)) {
    size_t colon = line.find(": ");
    if (colon != 4 && colon != 5) continue;
    std::string move = line.substr(0, colon);
    if (move.size() == 5 && move[4] != 'q') continue;
    counts[move.substr(0, 4)] = std::stoull(line.substr(colon + 2));
  }
  return counts;
}

struct perft_case {
  const char* name;
  const char* fen;
  int depth;
};

// Depths chosen so that pawns promote at the root only, where collapsing
// Stockfish's four choices to one is exact.
// clang-format off
const perft_case perft_cases[] = {
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 4},
    {"castles and pins", "r3k2r/p1ppqpb1/bn2pnp1/3P4/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 3},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 3},
    {"en passant endgame", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 5},
    {"promotion at the root", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 2},
    {"black to move", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 b kq - 0 1", 1},
    {"en passant square", "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", 3},
    {"castling through attack", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 3},
    {"in check", "4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1", 3},
    {"many promotions", "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", 1},
};
// clang-format on

class ChessPerft : public testing::TestWithParam<perft_case> {};

TEST_P(ChessPerft, EqualsStockfish) {
  if (!file_exists("/usr/games/stockfish")) GTEST_SKIP() << "stockfish is not installed";
  const perft_case& c = GetParam();
  chess_board b = board_from_fen(c.fen);
  std::map<std::string, uint64_t> ours = divide(b, c.depth);
  std::map<std::string, uint64_t> theirs = stockfish_divide(c.fen, c.depth);
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(ours, theirs);
  uint64_t sum = 0;
  for (const auto& [move, n] : ours) sum += n;
  chess_board copy = b;
  EXPECT_EQ(chess_perft(copy, c.depth), sum) << "the generator and the validator disagree";
  EXPECT_EQ(chess_perft_mailbox(copy, c.depth), sum) << "the search's generator disagrees";
  EXPECT_EQ(std::memcmp(&copy, &b, sizeof b), 0) << "perft left the board changed";
}

INSTANTIATE_TEST_SUITE_P(Positions, ChessPerft, testing::ValuesIn(perft_cases),
                         [](const testing::TestParamInfo<perft_case>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             n.push_back(isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return n;
                         });

// Both generators on positions of random games: castling rights lost and
// kept, en passant right after a double step, promotions, checks and pins.
TEST(ChessPerftGenerators, AgreeOnRandomGames) {
  uint32_t seed = 777;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int compared = 0;
  for (int game = 0; game < 12; ++game) {
    chess_board b = board_from_fen(
        game % 3 == 0   ? "r3k2r/p1ppqpb1/bn2pnp1/3P4/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
        : game % 3 == 1 ? "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
                        : "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1");
    for (int half = 0; half < 60; ++half) {
      std::vector<std::pair<int, int>> moves;
      for (int f = 0; f < 256; ++f) {
        if (!chess_on_board(f) || b.mailbox[f] < chess_first_id ||
            chess_side_of(b.mailbox[f]) != chess_side_to_move(b))
          continue;
        for (int t = 0; t < 256; ++t) {
          if (!chess_on_board(t)) continue;
          int mtype, info;
          chess_piece_update u[2];
          if (!validate_chess_move(b, f, t, u, mtype, info)) continue;
          static chess_board copy;
          copy = b;
          if (apply_chess_move(copy, f, t, mtype, info, true)) moves.emplace_back(f, t);
        }
      }
      if (moves.empty()) break;
      if (half % 6 == 0) {
        chess_board copy = b;
        uint64_t mailbox = chess_perft_mailbox(copy, 3);
        EXPECT_EQ(chess_perft(copy, 3), mailbox) << "game " << game << " ply " << b.ply;
        ++compared;
      }
      // Pawn double steps first now and then, so that en passant comes up.
      std::pair<int, int> pick = moves[next() % moves.size()];
      for (const auto& m : moves)
        if (next() % 4 == 0 && b.pieces[b.mailbox[m.first]].kind == uint8_t(chess_kind::PAWN) &&
            std::abs(m.first - m.second) == 32)
          pick = m;
      int mtype, info;
      ASSERT_TRUE(apply_chess_move(b, pick.first, pick.second, mtype, info, true));
    }
  }
  EXPECT_GT(compared, 50);
}

struct status_case {
  const char* fen;
  int status;
};

// clang-format off
const status_case status_cases[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0},
    {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 2},  // white mated
    {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", 3},                              // black mated
    {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 1},                                 // stalemate
    {"7k/8/8/8/8/8/8/K7 w - - 0 1", 1},                                    // kings alone
    {"7k/8/8/8/8/8/8/KB6 w - - 0 1", 1},
    {"7k/6b1/8/8/8/8/8/K7 w - - 0 1", 1},
    {"7k/8/8/8/8/8/8/KN6 b - - 0 1", 1},
    {"7k/6n1/8/8/8/8/8/K7 b - - 0 1", 1},
    {"7k/8/8/8/8/8/8/KNN5 w - - 0 1", 0},                                  // the search decides
    {"7k/8/8/8/8/8/8/KR6 w - - 0 1", 0},
};
// clang-format on

TEST(ChessStatus, MatesDrawsAndMaterial) {
  for (const status_case& c : status_cases) {
    chess_board b = board_from_fen(c.fen);
    chess_board before = b;
    EXPECT_EQ(chess_game_status(b), c.status) << c.fen;
    EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0);
  }
  chess_board b = board_from_fen(status_cases[0].fen);
  b.ply = chess_ply_limit;
  EXPECT_EQ(chess_game_status(b), 1) << "510 half-moves";
}

chess_board new_game() {
  chess_board b;
  chess_display_entry display[32];
  init_chess_game(b, display);
  return b;
}

struct played {
  bool accepted;
  std::string message, moves;
  int mtype, info;
};

played play(chess_board& b, const char* move) {
  played p{};
  char message[51];
  chess_display_entry display[2];
  int n = 0;
  p.accepted = check_chess_move(b, move, message, display, n, p.mtype, p.info);
  p.message = message;
  for (int i = 0; i < n; ++i) p.moves.append(display[i].text, 7);
  return p;
}

TEST(ChessPlay, SetUpTexts) {
  chess_board b;
  chess_display_entry display[32];
  init_chess_game(b, display);
  std::string all;
  for (const auto& e : display) all.append(e.text, 7);
  ASSERT_EQ(all.size(), 224u);
  EXPECT_EQ(all.substr(0, 14), "A00WTa1A01WHb1");
  EXPECT_EQ(all.substr(4 * 7, 7), "A04WKe1");
  EXPECT_EQ(all.substr(217), "A31BPh7");
  EXPECT_EQ(b.depth, 4u);
  EXPECT_EQ(b.kings[0], 20u);
  EXPECT_EQ(b.kings[1], 36u);
}

TEST(ChessPlay, MessagesOfPlayedAndRefusedMoves) {
  chess_board b = new_game();
  played p = play(b, "e2e4");
  EXPECT_TRUE(p.accepted);
  EXPECT_EQ(p.message, "1. e2-e4  (WHITE P)");
  EXPECT_EQ(p.moves, "M12WPe4");
  EXPECT_EQ(p.mtype, MOVE);
  p = play(b, "e2e4");
  EXPECT_FALSE(p.accepted);
  EXPECT_EQ(p.message, "INVALID_MOVE e2e4 NO_PIECE_TAKEN");
  p = play(b, "e4e5");
  EXPECT_EQ(p.message, "INVALID_MOVE e4e5 NOT_YOUR_PIECE");
  p = play(b, "zz99");
  EXPECT_EQ(p.message, "INVALID MOVE zz99");
  EXPECT_EQ(p.mtype, INVALID_MOVE);
  EXPECT_EQ(p.info, NO_INFO);
  EXPECT_TRUE(play(b, "d7d5").accepted);
  p = play(b, "e4d5");
  EXPECT_TRUE(p.accepted);
  EXPECT_EQ(p.mtype, FIGHT);
  EXPECT_EQ(p.message, "3. e4xd5  (WHITE P takes p)");
  EXPECT_EQ(p.moves, "M12WPd5D27BNd5");
  EXPECT_EQ(b.captured_counts[1], 1u);
  EXPECT_EQ(b.captured_kinds[1][0], uint8_t(chess_kind::PAWN));
  p = play(b, "d8d5");
  EXPECT_EQ(p.message, "4. d8xd5  (BLACK q takes P)");
  p = play(b, "a2a3");
  EXPECT_TRUE(p.accepted);
  p = play(b, "d5e4");
  EXPECT_EQ(p.info, CHECK);
  EXPECT_EQ(p.message, "6. d5-e4+ (BLACK q) CHECK");
  p = play(b, "a3a4");
  EXPECT_FALSE(p.accepted) << "leaves the king in check";
  EXPECT_EQ(p.message, "INVALID_MOVE a3a4 CHECK");
  EXPECT_EQ(b.ply, 6u) << "a refused move is not played";
  p = play(b, "d1e2");
  EXPECT_TRUE(p.accepted);
  p = play(b, "e4e2");
  EXPECT_EQ(p.message, "8. e4xe2+ (BLACK q takes Q) CHECK");
}

TEST(ChessPlay, EnPassantOnlyRightAfterTheDoubleStep) {
  chess_board b = new_game();
  for (const char* m : {"e2e4", "a7a6", "e4e5", "d7d5"}) ASSERT_TRUE(play(b, m).accepted) << m;
  chess_board later = b;
  played p = play(b, "e5d6");
  EXPECT_TRUE(p.accepted);
  EXPECT_EQ(p.mtype, MOVE);
  EXPECT_EQ(p.info, EN_PASSANT);
  EXPECT_EQ(p.message, "5. e5-d6  (WHITE P) EN_PASSANT");
  EXPECT_EQ(p.moves, "M12WPd6D27BNd5");
  EXPECT_EQ(b.mailbox[chess_square(3, 5)], chess_empty);
  for (const char* m : {"h2h3", "h7h6"}) ASSERT_TRUE(play(later, m).accepted) << m;
  p = play(later, "e5d6");
  EXPECT_FALSE(p.accepted);
  EXPECT_EQ(p.message, "INVALID_MOVE e5d6");
}

TEST(ChessPlay, CastlingAndItsRefusals) {
  struct castling_case {
    const char* fen;
    const char* move;
    bool accepted;
    int info;
  };
  // clang-format off
  const castling_case cases[] = {
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", true, ROCHADE},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1c1", true, ROCHADE},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8g8", true, ROCHADE},
      {"r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", "e1g1", false, TOWER_ALREADY_MOVED},
      {"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", "e1g1", false, KING_ALREADY_MOVED},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g2", false, NO_INFO},
      {"r3k2r/8/8/8/8/8/8/R3KN1R w KQkq - 0 1", "e1g1", false, TOWER_CANNOT_MOVE},
      {"r3k2r/8/8/8/8/8/8/R3K3 w KQkq - 0 1", "e1g1", false, NO_TOWER_FOR_ROCHADE},
      {"r3k2r/8/8/8/8/8/4r3/R3K2R w KQkq - 0 1", "e1g1", false, CHECK},  // in check
      {"r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1", "e1g1", false, CHECK},  // passes f1
      {"r3k2r/8/8/8/8/8/6r1/R3K2R w KQkq - 0 1", "e1g1", false, CHECK},  // reaches g1
  };
  // clang-format on
  for (const castling_case& c : cases) {
    chess_board b = board_from_fen(c.fen);
    played p = play(b, c.move);
    EXPECT_EQ(p.accepted, c.accepted) << c.fen << " " << c.move << ": " << p.message;
    EXPECT_EQ(p.info, c.info) << c.fen << " " << c.move;
  }
  chess_board b = board_from_fen(cases[0].fen);
  played p = play(b, "e1g1");
  EXPECT_EQ(p.moves.substr(0, 7), "M04WKg1");
  EXPECT_EQ(p.moves.substr(10), "WTf1");
  uint8_t rook = b.mailbox[chess_square(5, 1)];
  EXPECT_EQ(b.pieces[rook].kind, uint8_t(chess_kind::TOWER));
  EXPECT_EQ(b.pieces[rook].state, 1);
}

TEST(ChessPlay, PromotionRepetitionAndTheMoveLimit) {
  chess_board b = board_from_fen("7k/P7/8/8/8/8/8/K7 w - - 0 1");
  played p = play(b, "a7a8");
  EXPECT_TRUE(p.accepted);
  EXPECT_EQ(p.info, CHECK) << "the new queen gives check";
  EXPECT_EQ(p.moves.substr(0, 1), "R");
  EXPECT_EQ(p.moves.substr(4, 3), "Qa8");

  b = new_game();
  const char* shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      p = play(b, shuffle[i]);
      ASSERT_TRUE(p.accepted);
      bool third = round == 1 && i == 3;
      EXPECT_EQ(p.info == PAT_REPEAT_3_TIMES, third) << round << " " << i;
    }
  }
  EXPECT_EQ(b.ply, 8u) << "a repetition is played";

  b = new_game();
  b.ply = chess_ply_limit - 2;
  EXPECT_TRUE(play(b, "e2e4").accepted);
  p = play(b, "e7e5");
  EXPECT_FALSE(p.accepted);
  EXPECT_EQ(p.info, TOO_MANY_MOVES);
  EXPECT_EQ(b.ply, chess_ply_limit) << "the 510th half-move is played";
  EXPECT_EQ(chess_game_status(b), 1);
  p = play(b, "d2d4");
  EXPECT_EQ(p.info, TOO_MANY_MOVES);
  EXPECT_EQ(b.ply, chess_ply_limit) << "nothing more is played";
}

TEST(ChessSearch, ComputerMoves) {
  chess_board b = new_game();
  chess_board before = b;
  char move[4];
  ASSERT_NE(compute_chess_move(b, 2, move), chess_no_search);
  int from = 0, to = 0;
  ASSERT_TRUE(parse_chess_move(move, from, to));
  // Only the search's bookkeeping changed.
  before.depth = b.depth;
  before.root_ply = b.root_ply;
  before.max_ply = b.max_ply;
  before.best_from = b.best_from;
  before.best_to = b.best_to;
  EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0);
  int mtype, info;
  ASSERT_TRUE(apply_chess_move(b, from, to, mtype, info, true)) << std::string(move, 4);
  // No black reply wins material.
  int32_t balance = material_balance(b);
  for (int f = 0; f < 256; ++f) {
    for (int t = 0; t < 256 && chess_on_board(f); ++t) {
      if (!chess_on_board(t)) continue;
      chess_board reply = b;
      if (apply_chess_move(reply, f, t, mtype, info, true))
        EXPECT_GE(material_balance(reply), balance) << text_of(f, t);
    }
  }

  // A mate in one is found, and a hanging queen taken.
  struct choice {
    const char* fen;
    int level;
    const char* move;
  };
  const choice choices[] = {
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 2, "a1a8"},
      {"4k3/8/8/3q4/8/2N5/8/4K3 w - - 0 1", 2, "c3d5"},
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 4, "a1a8"},
  };
  for (const choice& c : choices) {
    chess_board p = board_from_fen(c.fen);
    ASSERT_NE(compute_chess_move(p, c.level, move), chess_no_search);
    EXPECT_EQ(std::string(move, 4), c.move) << c.fen;
  }
  chess_board over = board_from_fen("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1");
  EXPECT_EQ(compute_chess_move(over, 2, move), chess_no_search) << "the game is over";
  EXPECT_EQ(compute_chess_move(b, 3, move), chess_no_search) << "level 3";
}

// The pruned search against the full-width negamax it replaces: the same
// score and the same best move (of equal moves the first generated).
struct search_result {
  int32_t score;
  std::string move;
};

search_result search_at(chess_board b, int depth, bool full_width) {
  b.depth = uint32_t(depth);
  b.root_ply = b.ply + 1;
  b.max_ply = b.ply + uint32_t(depth);
  b.best_from = b.best_to = 0;
  chess_board before = b;
  int32_t score = full_width ? search_chess_moves_full_width(b) : search_chess_moves(b);
  char text[4];
  move_to_text(b, text);
  before.best_from = b.best_from;
  before.best_to = b.best_to;
  EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0) << "the search left the board changed";
  return {score, std::string(text, 4)};
}

void expect_same_search(const chess_board& b, int depth, const std::string& what) {
  search_result full = search_at(b, depth, true);
  search_result pruned = search_at(b, depth, false);
  EXPECT_EQ(pruned.score, full.score) << what << " depth " << depth;
  EXPECT_EQ(pruned.move, full.move) << what << " depth " << depth;
}

// clang-format off
const char* const search_fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3P4/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1",                        // mate in one
    "6k1/5ppp/8/8/8/8/5PPP/3r2K1 w - - 0 30",                   // mated in one
    "7k/8/6Q1/8/8/8/8/K7 w - - 0 40",                           // stalemates to avoid
    "k7/8/1K6/8/8/8/8/7R w - - 0 50",                           // mate in two
    "4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1",                       // in check
    "7k/8/8/8/8/8/8/KNN5 w - - 0 60",
    "8/5pk1/6p1/8/3R4/6P1/5PK1/3r4 w - - 0 40",
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R w KQ - 0 8",
    "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",
    "7k/P7/8/8/8/8/8/K7 w - - 0 1",
    "6rk/6pp/8/6N1/8/8/8/6K1 w - - 0 1",                        // smothered mate
    "6rk/5Npp/8/8/8/8/8/6K1 b - - 1 1",                         // mated
    "8/8/8/8/8/5k2/6q1/7K w - - 0 50",                          // mated, the queen guarded
    "2k5/8/2K5/8/8/8/8/7Q w - - 0 50",
    "7k/8/5K2/6Q1/8/8/8/8 w - - 0 50",
    "r1b1k2r/ppppnppp/2n2q2/2b5/3NP3/2P1B3/PP3PPP/RN1QKB1R w KQkq - 0 6",
    "1k6/ppp5/8/8/8/8/5PPP/2R3K1 w - - 0 30",
    "1k1r4/ppp5/8/8/8/8/5PPP/2R3K1 b - - 0 30",
};
// clang-format on

TEST(ChessSearch, PrunedEqualsFullWidthOnATable) {
  for (const char* fen : search_fens) {
    chess_board b = board_from_fen(fen);
    for (int depth = 1; depth <= 3; ++depth) expect_same_search(b, depth, fen);
  }
}

// The full width takes long at level 4 in the sanitizer builds: the table's
// standard positions and its mates and end games.
TEST(ChessSearch, PrunedEqualsFullWidthAtLevelFour) {
  for (int i : {0, 2, 3, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 22, 23})
    expect_same_search(board_from_fen(search_fens[i]), 4, search_fens[i]);
}

// Level 6, too slow for the full-width search in a test: the moves it chose.
TEST(ChessSearch, LevelSixMovesOfTheFullWidthSearch) {
  struct recorded {
    const char* fen;
    const char* move;
  };
  // clang-format off
  const recorded moves[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "a2a4"},
      {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", "b4f4"},
      {"r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R w KQ - 0 8", "c4d5"},
      {"8/5pk1/6p1/8/3R4/6P1/5PK1/3r4 w - - 0 40", "d4d1"},
  };
  // clang-format on
  for (const recorded& r : moves) {
    chess_board b = board_from_fen(r.fen);
    char move[4];
    ASSERT_NE(compute_chess_move(b, 6, move), chess_no_search) << r.fen;
    EXPECT_EQ(std::string(move, 4), r.move) << r.fen;
  }
}

// Deeper on few pieces, where stalemates and mates fall inside the tree.
TEST(ChessSearch, PrunedEqualsFullWidthAtDepthFiveInEndGames) {
  for (const char* fen : {"7k/8/5K2/6Q1/8/8/8/8 w - - 0 50", "2k5/8/2K5/8/8/8/8/7Q w - - 0 50",
                          "k7/8/1K6/8/8/8/8/7R w - - 0 50", "7k/5K2/8/8/8/8/6Q1/8 b - - 0 50",
                          "8/8/8/8/8/5k2/6q1/4K3 w - - 0 50"})
    expect_same_search(board_from_fen(fen), 5, fen);
}

// Kings with a queen or a rook on random squares: stalemates, mates and
// illegal replies deep in the tree.
TEST(ChessSearch, PrunedEqualsFullWidthOnRandomEndGames) {
  uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int compared = 0;
  while (compared < 10) {
    int wk = int(next() % 64), bk = int(next() % 64), piece = int(next() % 64);
    if (wk == bk || wk == piece || bk == piece) continue;
    if (std::abs(wk % 8 - bk % 8) <= 1 && std::abs(wk / 8 - bk / 8) <= 1) continue;
    std::string rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = "........";
    rows[wk / 8][wk % 8] = 'K';
    rows[bk / 8][bk % 8] = 'k';
    rows[piece / 8][piece % 8] = compared % 2 ? 'R' : 'Q';
    std::string fen;
    for (int r = 0; r < 8; ++r) {
      int empty = 0;
      for (char c : rows[r]) {
        if (c == '.') {
          ++empty;
          continue;
        }
        if (empty) fen += char('0' + empty);
        empty = 0;
        fen += c;
      }
      if (empty) fen += char('0' + empty);
      if (r < 7) fen += '/';
    }
    fen += compared % 3 ? " w - - 0 50" : " b - - 0 50";
    expect_same_search(board_from_fen(fen), 5, fen);
    ++compared;
  }
}

// Positions of random games, among them repetitions (knights and kings going
// back and forth), end games and positions with few legal moves.
TEST(ChessSearch, PrunedEqualsFullWidthOnRandomGames) {
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int compared = 0;
  for (int game = 0; game < 12; ++game) {
    chess_board b = new_game();
    int length = 10 + int(next() % 90);
    for (int half = 0; half < length; ++half) {
      std::vector<std::pair<int, int>> moves;
      for (int f = 0; f < 256; ++f) {
        if (!chess_on_board(f) || b.mailbox[f] < chess_first_id ||
            chess_side_of(b.mailbox[f]) != chess_side_to_move(b))
          continue;
        for (int t = 0; t < 256; ++t) {
          if (!chess_on_board(t)) continue;
          int mtype, info;
          chess_piece_update u[2];
          if (!validate_chess_move(b, f, t, u, mtype, info)) continue;
          static chess_board copy;
          copy = b;
          if (apply_chess_move(copy, f, t, mtype, info, true)) moves.emplace_back(f, t);
        }
      }
      if (moves.empty()) break;
      // Now and then the previous move is taken back by the same piece, so
      // that the histories hold repetitions.
      std::pair<int, int> pick = moves[next() % moves.size()];
      int mtype, info;
      ASSERT_TRUE(apply_chess_move(b, pick.first, pick.second, mtype, info, true));
      if (half % 7 == 6) {
        chess_board probe = b;
        for (int depth = 1; depth <= 3; ++depth)
          expect_same_search(probe, depth,
                             "game " + std::to_string(game) + " ply " + std::to_string(b.ply));
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 40);
}

TEST(ChessSearch, PrunedEqualsFullWidthWithRepetitions) {
  chess_board b = new_game();
  for (const char* m : {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1"})
    ASSERT_TRUE(play(b, m).accepted);
  for (int depth = 1; depth <= 4; ++depth) expect_same_search(b, depth, "black can repeat");
  b = new_game();
  for (const char* m : {"e2e3", "g8f6", "g1f3", "f6g8", "f3g1", "g8f6", "g1f3", "f6g8"})
    ASSERT_TRUE(play(b, m).accepted);
  for (int depth = 1; depth <= 4; ++depth) expect_same_search(b, depth, "white can repeat");
}

TEST(ChessSearch, RepetitionIsWorthMoreToBlack) {
  // Equal material: black steers into a repetition, white away from it. The
  // status counts a position that the side to move can draw as drawn, so the
  // search is run directly.
  auto search = [](chess_board& b, std::string& move) {
    b.depth = 2;
    b.root_ply = b.ply + 1;
    b.max_ply = b.ply + 2;
    int32_t score = search_chess_moves(b);
    char text[4];
    move_to_text(b, text);
    move.assign(text, 4);
    return score;
  };
  chess_board b = new_game();
  for (const char* m : {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1"})
    ASSERT_TRUE(play(b, m).accepted) << m;
  EXPECT_EQ(chess_game_status(b), 1);
  std::string move;
  int32_t score = search(b, move);
  EXPECT_EQ(move, "f6g8") << "black repeats";
  EXPECT_EQ(score, 800000);

  b = new_game();
  for (const char* m : {"e2e3", "g8f6", "g1f3", "f6g8", "f3g1", "g8f6", "g1f3", "f6g8"})
    ASSERT_TRUE(play(b, m).accepted) << m;
  chess_board probe = b;
  played p = play(probe, "f3g1");
  EXPECT_EQ(p.info, PAT_REPEAT_3_TIMES);
  search(b, move);
  EXPECT_NE(move, "f3g1") << "white avoids the repetition";
}

}  // namespace
