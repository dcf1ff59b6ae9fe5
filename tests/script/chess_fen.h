// A chess board from a FEN text, for the engine's tests and its benchmark.
#pragma once

#include <cctype>
#include <sstream>
#include <string>

#include "script/chess_engine.h"

// A board from a FEN text. Castling rights become unmoved kings and rooks,
// the en-passant square a pawn whose double step was the last move.
inline chess_board board_from_fen(const std::string& fen) {
  chess_board b;
  chess_display_entry display[32];
  init_chess_game(b, display);
  for (int id = chess_first_id; id < 48; ++id) b.pieces[id] = {};
  for (int rank = 1; rank <= 8; ++rank)
    for (int file = 0; file < 8; ++file) b.mailbox[chess_square(file, rank)] = chess_empty;
  std::istringstream in(fen);
  std::string placement, side, castling, passant;
  int halfmove = 0, fullmove = 1;
  in >> placement >> side >> castling >> passant >> halfmove >> fullmove;
  int next_id[2] = {chess_first_id, chess_black_first_id};
  int rank = 8, file = 0;
  for (char c : placement) {
    if (c == '/') {
      --rank;
      file = 0;
    } else if (c >= '1' && c <= '8') {
      file += c - '0';
    } else {
      int colour = std::islower(static_cast<unsigned char>(c)) ? 1 : 0;
      chess_kind kind = chess_kind::NONE;
      switch (std::tolower(static_cast<unsigned char>(c))) {
        case 'r': kind = chess_kind::TOWER; break;
        case 'n': kind = chess_kind::HORSE; break;
        case 'b': kind = chess_kind::FOOL; break;
        case 'q': kind = chess_kind::QUEEN; break;
        case 'k': kind = chess_kind::KING; break;
        case 'p': kind = chess_kind::PAWN; break;
      }
      int id;
      if (kind == chess_kind::KING) {
        id = colour == 0 ? 20 : 36;
      } else {
        id = next_id[colour]++;
        if (id == 20 || id == 36) id = next_id[colour]++;
      }
      int square = chess_square(file, rank);
      b.mailbox[square] = uint8_t(id);
      // Kings and rooks count as moved unless a castling right says otherwise.
      uint16_t state = kind == chess_kind::KING || kind == chess_kind::TOWER ? 1 : 0;
      b.pieces[id] = {uint8_t(kind), uint8_t(square), state};
      if (kind == chess_kind::KING) b.kings[colour] = uint32_t(id);
      ++file;
    }
  }
  b.ply = uint32_t(2 * (fullmove - 1) + (side == "b" ? 1 : 0));
  if (b.ply < 2) b.ply += 2;  // pawns that never double-stepped hold 0
  auto unmoved = [&](int f, int r) {
    uint8_t id = b.mailbox[chess_square(f, r)];
    if (id >= chess_first_id) b.pieces[id].state = 0;
  };
  for (char c : castling) {
    if (c == 'K') unmoved(4, 1), unmoved(7, 1);
    if (c == 'Q') unmoved(4, 1), unmoved(0, 1);
    if (c == 'k') unmoved(4, 8), unmoved(7, 8);
    if (c == 'q') unmoved(4, 8), unmoved(0, 8);
  }
  if (passant != "-") {
    int f = passant[0] - 'a', r = passant[1] - '0';
    int pawn_rank = r == 3 ? 4 : 5;
    uint8_t id = b.mailbox[chess_square(f, pawn_rank)];
    if (id >= chess_first_id) b.pieces[id].state = uint16_t(b.ply);
  }
  return b;
}
