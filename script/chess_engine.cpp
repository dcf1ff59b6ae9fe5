// Chess rules and the full-width search. The search makes each move on the
// board, scores it, recurses and unmakes it; nothing is allocated on the way.
#include "script/chess_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace {

constexpr int32_t no_move_score = -20000000;
constexpr int32_t king_value = 10000000;
constexpr int32_t mated_score = -1000000;
constexpr int32_t draw_value = 800000;
constexpr int32_t per_ply = 5000;
constexpr int32_t band = 150000;

constexpr int32_t piece_value[7] = {0, 1000, 600, 600, 1800, 10000000, 200};

constexpr int rook_steps[4] = {-1, +1, -16, +16};
constexpr int bishop_steps[4] = {-15, -17, +17, +15};
constexpr int queen_steps[8] = {-1, +1, -16, +16, -15, -17, +17, +15};
constexpr int king_steps[8] = {-1, +1, -16, +16, -15, -17, +17, +15};
constexpr int knight_steps[8] = {+14, -18, +18, -14, -31, -33, +33, +31};

constexpr chess_kind back_rank[8] = {chess_kind::TOWER, chess_kind::HORSE, chess_kind::FOOL,
                                     chess_kind::QUEEN, chess_kind::KING,  chess_kind::FOOL,
                                     chess_kind::HORSE, chess_kind::TOWER};

bool holds_piece(uint8_t b) { return b >= chess_first_id; }
chess_kind kind_of(const chess_board& b, int id) { return chess_kind(b.pieces[id].kind); }

int distance(int a, int b) {
  return std::abs(chess_row(a) - chess_row(b)) + std::abs(chess_column(a) - chess_column(b));
}

// The row of a rank as a mailbox row.
int row_of_rank(int rank) { return 4 + 8 - rank; }

int enemy_king_square(const chess_board& b, int side) {
  return b.pieces[b.kings[1 - side]].square;
}

int32_t draw_score(const chess_board& b, int side) {
  int32_t balance = material_balance(b);
  if (balance == 0) return side == 1 ? draw_value : -draw_value;
  bool behind = side == 0 ? balance < 0 : balance > 0;
  int32_t s = behind ? draw_value : -draw_value;
  int32_t depth_term = per_ply * int32_t(b.ply - b.root_ply);
  return s > 0 ? s - depth_term : s + depth_term;
}

// One generated move, made on the board and taken back.
struct chess_move {
  uint8_t id, from, to;
  uint8_t captured;  // id or 0
  uint8_t captured_square;
  uint8_t rook, rook_from, rook_to;  // castling
  bool double_step, en_passant, promotion;
  // What make changed, for unmake.
  chess_piece saved_mover, saved_captured, saved_rook;
  chess_history_entry saved_history;
};

void make(chess_board& b, chess_move& m, uint32_t history_index, uint16_t mover_state) {
  m.saved_mover = b.pieces[m.id];
  m.saved_history = b.move_history[history_index];
  if (m.captured != 0) {
    m.saved_captured = b.pieces[m.captured];
    b.pieces[m.captured].kind = uint8_t(chess_kind::NONE);
    b.mailbox[m.captured_square] = chess_empty;
  }
  if (m.rook != 0) {
    m.saved_rook = b.pieces[m.rook];
    b.mailbox[m.rook_from] = chess_empty;
    b.mailbox[m.rook_to] = m.rook;
    b.pieces[m.rook].square = m.rook_to;
    b.pieces[m.rook].state = 1;
  }
  b.mailbox[m.from] = chess_empty;
  b.mailbox[m.to] = m.id;
  chess_piece& p = b.pieces[m.id];
  p.square = m.to;
  p.state = mover_state;
  if (m.promotion) p.kind = uint8_t(chess_kind::QUEEN);
}

void unmake(chess_board& b, const chess_move& m, uint32_t history_index) {
  b.pieces[m.id] = m.saved_mover;
  b.mailbox[m.to] = chess_empty;
  b.mailbox[m.from] = m.id;
  if (m.rook != 0) {
    b.pieces[m.rook] = m.saved_rook;
    b.mailbox[m.rook_to] = chess_empty;
    b.mailbox[m.rook_from] = m.rook;
  }
  if (m.captured != 0) {
    b.pieces[m.captured] = m.saved_captured;
    b.mailbox[m.captured_square] = m.captured;
  }
  b.move_history[history_index] = m.saved_history;
}

// Calls visit(move, mover_state) for every move of the side to move, in the
// generator's order; ply is the node's (incremented) ply. A visit that
// returns true ends the walk.
template <class Visit>
void for_each_move(chess_board& b, int side, uint32_t ply, Visit&& visit) {
  bool stopped = false;
  auto call = [&](chess_move& move, uint16_t state) {
    if (stopped) return;
    if constexpr (std::is_void_v<decltype(visit(move, state))>) {
      visit(move, state);
    } else {
      stopped = visit(move, state);
    }
  };
  int first = side == 0 ? chess_first_id : chess_black_first_id;
  for (int id = first; id < first + 16 && !stopped; ++id) {
    const chess_piece piece = b.pieces[id];
    chess_kind kind = chess_kind(piece.kind);
    if (kind == chess_kind::NONE) continue;
    int from = piece.square;
    auto target = [&](int to) -> int {  // 0 empty, 1 enemy, -1 blocked
      uint8_t t = b.mailbox[to];
      if (t == chess_empty) return 0;
      if (holds_piece(t) && chess_side_of(t) != side) return 1;
      return -1;
    };
    chess_move m{};
    m.id = uint8_t(id);
    m.from = uint8_t(from);
    auto plain = [&](int to, uint16_t state) {
      m.to = uint8_t(to);
      uint8_t t = b.mailbox[to];
      m.captured = holds_piece(t) ? t : 0;
      m.captured_square = uint8_t(to);
      m.rook = 0;
      m.double_step = m.en_passant = m.promotion = false;
      call(m, state);
    };
    switch (kind) {
      case chess_kind::TOWER:
      case chess_kind::FOOL:
      case chess_kind::QUEEN: {
        const int* steps = kind == chess_kind::TOWER  ? rook_steps
                           : kind == chess_kind::FOOL ? bishop_steps
                                                      : queen_steps;
        int n = kind == chess_kind::QUEEN ? 8 : 4;
        for (int s = 0; s < n && !stopped; ++s) {
          for (int to = from + steps[s];; to += steps[s]) {
            int t = target(to);
            if (t < 0) break;
            plain(to, 1);
            if (t > 0 || stopped) break;
          }
        }
        break;
      }
      case chess_kind::HORSE:
        for (int step : knight_steps) {
          if (target(from + step) >= 0) plain(from + step, piece.state);
        }
        break;
      case chess_kind::KING: {
        for (int step : king_steps) {
          if (target(from + step) >= 0) plain(from + step, 1);
        }
        int home = side == 0 ? chess_square(4, 1) : chess_square(4, 8);
        if ((piece.state & 0xFF) != 0 || from != home) break;
        for (int dir : {-1, +1}) {
          int rook_square = dir < 0 ? from - 4 : from + 3;
          uint8_t r = b.mailbox[rook_square];
          if (!holds_piece(r) || chess_side_of(r) != side || kind_of(b, r) != chess_kind::TOWER ||
              (b.pieces[r].state & 0xFF) != 0)
            continue;
          bool clear = true;
          for (int sq = from + dir; sq != rook_square; sq += dir) clear &= b.mailbox[sq] == 0;
          if (!clear || square_attacked(b, side, from) || square_attacked(b, side, from + dir) ||
              square_attacked(b, side, from + 2 * dir))
            continue;
          m.to = uint8_t(from + 2 * dir);
          m.captured = 0;
          m.rook = r;
          m.rook_from = uint8_t(rook_square);
          m.rook_to = uint8_t(from + dir);
          m.double_step = m.en_passant = m.promotion = false;
          call(m, 1);
        }
        break;
      }
      case chess_kind::PAWN: {
        int forward = side == 0 ? -16 : +16;
        int start_row = row_of_rank(side == 0 ? 2 : 7);
        int last_row = row_of_rank(side == 0 ? 8 : 1);
        int passant_row = row_of_rank(side == 0 ? 5 : 4);
        auto pawn = [&](int to, bool capture_only) {
          uint8_t t = b.mailbox[to];
          m.to = uint8_t(to);
          m.captured = capture_only ? t : 0;
          m.captured_square = uint8_t(to);
          m.rook = 0;
          m.double_step = m.en_passant = false;
          m.promotion = chess_row(to) == last_row;
          call(m, piece.state);
        };
        int one = from + forward;
        if (b.mailbox[one] == chess_empty) {
          pawn(one, false);
          if (chess_row(from) == start_row && b.mailbox[one + forward] == chess_empty) {
            m.to = uint8_t(one + forward);
            m.captured = 0;
            m.rook = 0;
            m.double_step = true;
            m.en_passant = m.promotion = false;
            call(m, uint16_t(ply));
          }
        }
        for (int dx : {-1, +1}) {
          if (target(one + dx) > 0) pawn(one + dx, true);
        }
        if (chess_row(from) == passant_row) {
          for (int dx : {-1, +1}) {
            uint8_t t = b.mailbox[from + dx];
            if (!holds_piece(t) || chess_side_of(t) == side || kind_of(b, t) != chess_kind::PAWN ||
                b.pieces[t].state != ply - 1 || b.mailbox[one + dx] != chess_empty)
              continue;
            m.to = uint8_t(one + dx);
            m.captured = t;
            m.captured_square = uint8_t(from + dx);
            m.rook = 0;
            m.double_step = m.promotion = false;
            m.en_passant = true;
            call(m, piece.state);
          }
        }
        break;
      }
      default:
        break;
    }
  }
}

int32_t first_term(const chess_board& b, const chess_move& m, int side, uint32_t ply,
                   chess_kind kind, chess_kind captured_kind) {
  int32_t captured = m.captured != 0 ? piece_value[int(captured_kind)] : 0;
  int enemy_king = enemy_king_square(b, side);
  switch (kind) {
    case chess_kind::PAWN:
      if (m.en_passant) return 210;
      if (m.captured != 0) return captured + 10;
      return m.double_step ? 20 : 10;
    case chess_kind::KING: {
      if (m.rook != 0) return 2 * distance(m.rook_from, enemy_king) - distance(m.rook_to, enemy_king);
      int32_t placement;
      int row = chess_row(m.to);
      if (ply <= 32) {
        placement = 7 - std::abs(row - row_of_rank(side == 0 ? 1 : 8));
      } else if (total_material(b) >= 3000) {
        placement = 7 - std::abs(row - row_of_rank(side == 0 ? 2 : 7));
      } else {
        int ahead = material_balance(b) >= 0 ? 0 : 1;
        if (side == ahead) {
          placement = 2 * distance(m.from, enemy_king) - distance(m.to, enemy_king);
        } else {
          int centre = side == 0 ? chess_square(4, 4) : chess_square(3, 5);
          placement = 14 - distance(m.to, centre);
        }
      }
      return captured + placement;
    }
    default:
      return captured + 2 * distance(m.from, enemy_king) - distance(m.to, enemy_king);
  }
}

}  // namespace

void make_display_entry(chess_display_action action, int id, const chess_piece& piece,
                        chess_display_entry& e) {
  static const char action_letter[] = "_AMRD";
  static const char kind_letter[] = "NTHFQKP";
  e.action = action;
  e.index = uint32_t(id - chess_first_id);
  e.white = chess_side_of(id) == 0 ? 1 : 0;
  e.kind = piece.kind;
  square_to_text(piece.square, e.square);
  std::snprintf(e.text, sizeof e.text, "%c%02u%c%c%c%c", action_letter[action], e.index,
                e.white ? 'W' : 'B', kind_letter[piece.kind % 7], e.square[0], e.square[1]);
}

void place_chess_piece(int id, chess_kind kind, int file, int row, chess_board& b,
                       chess_display_entry* display) {
  int square = 68 + 16 * row + file;
  b.mailbox[square] = uint8_t(id);
  b.pieces[id] = {uint8_t(kind), uint8_t(square), 0};
  if (kind == chess_kind::KING) b.kings[chess_side_of(id)] = uint32_t(id);
  if (display != nullptr) make_display_entry(ADD, id, b.pieces[id], display[id - chess_first_id]);
}

void init_chess_game(chess_board& b, chess_display_entry display[32]) {
  std::memset(&b, 0, sizeof b);
  std::memset(b.mailbox, chess_border, sizeof b.mailbox);
  for (int rank = 1; rank <= 8; ++rank)
    for (int file = 0; file < 8; ++file) b.mailbox[chess_square(file, rank)] = chess_empty;
  for (int f = 0; f < 8; ++f) place_chess_piece(16 + f, back_rank[f], f, 7, b, display);
  for (int f = 0; f < 8; ++f) place_chess_piece(24 + f, chess_kind::PAWN, f, 6, b, display);
  for (int f = 0; f < 8; ++f) place_chess_piece(32 + f, back_rank[f], f, 0, b, display);
  for (int f = 0; f < 8; ++f) place_chess_piece(40 + f, chess_kind::PAWN, f, 1, b, display);
  b.depth = 4;
}

bool square_attacked(const chess_board& b, int side, int square) {
  auto enemy = [&](int sq, chess_kind k) {
    uint8_t t = b.mailbox[sq];
    return holds_piece(t) && chess_side_of(t) != side && kind_of(b, t) == k;
  };
  for (int pass = 0; pass < 2; ++pass) {
    const int* steps = pass == 0 ? rook_steps : bishop_steps;
    chess_kind slider = pass == 0 ? chess_kind::TOWER : chess_kind::FOOL;
    for (int s = 0; s < 4; ++s) {
      int sq = square;
      for (int n = 1; n <= 7; ++n) {
        sq += steps[s];
        uint8_t t = b.mailbox[sq];
        if (t == chess_empty) continue;
        if (enemy(sq, slider) || enemy(sq, chess_kind::QUEEN) ||
            (n == 1 && enemy(sq, chess_kind::KING)))
          return true;
        break;
      }
    }
  }
  for (int step : knight_steps)
    if (enemy(square + step, chess_kind::HORSE)) return true;
  int toward = side == 0 ? -16 : +16;
  return enemy(square + toward - 1, chess_kind::PAWN) || enemy(square + toward + 1, chess_kind::PAWN);
}

int32_t material_balance(const chess_board& b) {
  int32_t sum = 0;
  for (int id = chess_first_id; id < 48; ++id) {
    int32_t v = piece_value[b.pieces[id].kind % 7];
    sum += chess_side_of(id) == 0 ? v : -v;
  }
  return sum;
}

int32_t total_material(const chess_board& b) {
  int64_t sum = 0;
  for (int id = chess_first_id; id < 48; ++id) sum += piece_value[b.pieces[id].kind % 7];
  return int32_t(sum - 2 * king_value);
}

bool is_repetition(const chess_board& b) {
  if (b.ply == 0 || b.move_history[b.ply - 1].piece_id == 0) return false;
  uint32_t mask = 0;
  int count = 1;
  auto entry_ends = [&](int index, bool& answer) {
    const chess_history_entry& e = b.move_history[index];
    if (e.piece_id == 0) {
      answer = int(b.ply) - index >= 50;
      return true;
    }
    uint32_t bit = 1u << (e.piece_id - chess_first_id);
    if (b.pieces[e.piece_id].square == e.from)
      mask &= ~bit;
    else
      mask |= bit;
    return false;
  };
  for (int index = int(b.ply) - 1; index >= 1; index -= 2) {
    bool answer = false;
    if (entry_ends(index, answer) || entry_ends(index - 1, answer)) return answer;
    if (mask == 0 && ++count == 3) return true;
    if (int(b.ply) - (index - 1) >= 50) return true;
  }
  return false;
}

namespace {
thread_local const std::atomic<bool>* search_stop = nullptr;
}

void set_chess_search_stop(const std::atomic<bool>* stop) { search_stop = stop; }

int32_t search_chess_moves_full_width(chess_board& b) {
  if (search_stop != nullptr && search_stop->load(std::memory_order_relaxed)) return 0;
  int side = chess_side_to_move(b);
  bool in_check = square_attacked(b, side, b.pieces[b.kings[side]].square);
  int32_t best = no_move_score;
  uint32_t ply = ++b.ply;
  uint32_t history_index = ply - 1;
  for_each_move(b, side, ply, [&](chess_move& m, uint16_t state) {
    chess_kind kind = kind_of(b, m.id);
    chess_kind captured_kind = m.captured != 0 ? kind_of(b, m.captured) : chess_kind::NONE;
    make(b, m, history_index, state);
    int32_t score = first_term(b, m, side, ply, kind, captured_kind);
    bool quiet_piece = kind != chess_kind::PAWN && m.captured == 0 && m.rook == 0;
    b.move_history[history_index] = quiet_piece ? chess_history_entry{m.id, m.from}
                                                : chess_history_entry{0, 0};
    if (quiet_piece && is_repetition(b)) {
      score = draw_score(b, side);
    } else if (ply < b.max_ply && captured_kind != chess_kind::KING) {
      score -= search_chess_moves_full_width(b);
      if (std::abs(int64_t(score) + king_value) < band)
        score = in_check ? mated_score + per_ply * int32_t(ply - b.root_ply) : no_move_score;
    }
    unmake(b, m, history_index);
    if (score > best) {
      best = score;
      if (ply == b.root_ply) {
        b.best_from = m.from;
        b.best_to = m.to;
      }
    }
  });
  if (int64_t(best) - no_move_score < band) best = draw_score(b, side);
  --b.ply;
  return best;
}

namespace {

constexpr int64_t unbounded = int64_t(1) << 40;
// The scores below this are the "no move" band, which a node turns into the
// draw score.
constexpr int64_t lowest_kept = int64_t(no_move_score) + band;

// Moves a node can generate: 16 pieces, at most 27 targets each.
constexpr int max_node_moves = 16 * 27 + 8;

struct ordered_move {
  chess_move m;
  uint16_t state;
  int32_t key;
};

struct ordering_tables {
  uint8_t killers[64][2][2];  // by depth below the root: {from, to} twice
  int32_t history[48][64];    // by piece id and target square (0 to 63)
};
// The tables of this thread's search, which keeps them on its stack.
thread_local ordering_tables* search_tables = nullptr;

int square_index(int square) { return (chess_row(square) - 4) * 8 + chess_column(square) - 4; }

bool is_killer(int depth, const chess_move& m) {
  const uint8_t(&k)[2][2] = search_tables->killers[depth & 63];
  return (k[0][0] == m.from && k[0][1] == m.to) || (k[1][0] == m.from && k[1][1] == m.to);
}

void note_cut(int depth, const chess_move& m, int remaining) {
  uint8_t(&k)[2][2] = search_tables->killers[depth & 63];
  if (m.captured == 0 && !(k[0][0] == m.from && k[0][1] == m.to)) {
    k[1][0] = k[0][0];
    k[1][1] = k[0][1];
    k[0][0] = m.from;
    k[0][1] = m.to;
  }
  int32_t& h = search_tables->history[m.id][square_index(m.to)];
  h += remaining * remaining;
  if (h > (1 << 24)) {
    for (auto& row : search_tables->history)
      for (int32_t& v : row) v /= 2;
  }
}

// The material of the board as the search carries it from node to node.
struct material {
  int32_t balance;  // material_balance
  int32_t total;    // total_material
};

int32_t draw_score_of(const chess_board& b, int side, int32_t balance) {
  if (balance == 0) return side == 1 ? draw_value : -draw_value;
  bool behind = side == 0 ? balance < 0 : balance > 0;
  int32_t s = behind ? draw_value : -draw_value;
  int32_t depth_term = per_ply * int32_t(b.ply - b.root_ply);
  return s > 0 ? s - depth_term : s + depth_term;
}

// The material once the move is made: the captured piece is gone, a pawn
// on the last rank is a queen.
material after_move(const material& now, const chess_move& m, int side, int32_t captured) {
  int32_t promotion =
      m.promotion ? piece_value[int(chess_kind::QUEEN)] - piece_value[int(chess_kind::PAWN)] : 0;
  int32_t gain = captured + promotion;
  return {side == 0 ? now.balance + gain : now.balance - gain, now.total - captured + promotion};
}

// first_term on the board before the move, given the material after it.
int32_t first_term_before(const chess_move& m, chess_kind kind, int32_t captured, int side,
                          uint32_t ply, int enemy_king, const material& after) {
  switch (kind) {
    case chess_kind::PAWN:
      return m.en_passant ? 210 : m.captured != 0 ? captured + 10 : m.double_step ? 20 : 10;
    case chess_kind::KING: {
      if (m.rook != 0)
        return 2 * distance(m.rook_from, enemy_king) - distance(m.rook_to, enemy_king);
      int32_t placement;
      if (ply <= 32) {
        placement = 7 - std::abs(chess_row(m.to) - row_of_rank(side == 0 ? 1 : 8));
      } else if (after.total >= 3000) {
        placement = 7 - std::abs(chess_row(m.to) - row_of_rank(side == 0 ? 2 : 7));
      } else if (side == (after.balance >= 0 ? 0 : 1)) {
        placement = 2 * distance(m.from, enemy_king) - distance(m.to, enemy_king);
      } else {
        int centre = side == 0 ? chess_square(4, 4) : chess_square(3, 5);
        placement = 14 - distance(m.to, centre);
      }
      return captured + placement;
    }
    default:
      return captured + 2 * distance(m.from, enemy_king) - distance(m.to, enemy_king);
  }
}

// The node's value for moves that are not searched further: the best first
// term (or draw) and the stalemate rule, as the full-width search finds it,
// but without making the moves: only a quiet move that could raise the best
// is tried for a repetition, and the node stops once its best reaches cut.
int32_t frontier_value(chess_board& b, int side, uint32_t ply, int64_t cut, const material& now) {
  int32_t best = no_move_score;
  const uint32_t history_index = ply - 1;
  const int enemy_king = enemy_king_square(b, side);
  const chess_history_entry saved_history = b.move_history[history_index];
  // Quiet moves keep the material: their draw score is the node's.
  const int32_t draw = draw_score_of(b, side, now.balance);
  for_each_move(b, side, ply, [&](chess_move& m, uint16_t) {
    chess_kind kind = kind_of(b, m.id);
    int32_t captured = m.captured != 0 ? piece_value[b.pieces[m.captured].kind % 7] : 0;
    int32_t score = first_term_before(m, kind, captured, side, ply, enemy_king,
                                      after_move(now, m, side, captured));
    bool quiet_piece = kind != chess_kind::PAWN && m.captured == 0 && m.rook == 0;
    if (quiet_piece && (score > best || draw > best)) {
      // The repetition test reads the history and the squares only.
      b.pieces[m.id].square = m.to;
      b.move_history[history_index] = {m.id, m.from};
      if (is_repetition(b)) score = draw;
      b.pieces[m.id].square = m.from;
      b.move_history[history_index] = saved_history;
    }
    if (score > best) best = score;
    return best >= cut;
  });
  if (int64_t(best) < lowest_kept) best = draw;
  return best;
}

int64_t search_window(chess_board& b, int64_t alpha, int64_t beta, const material& now);

// What a node knows while it scores its moves.
struct node_context {
  int side;
  uint32_t ply;  // the node's, incremented
  int depth;     // plies below the root
  int32_t draw;
  int32_t refuted;  // a move whose reply takes the king
  int enemy_king;
  material now;
};

// Makes the move, scores it as the full-width search would and takes it
// back. The score is exact when it lies strictly between a and cut, else it
// is cut (the score is at least cut) or a (at most a).
int64_t score_move(chess_board& b, const node_context& n, chess_move& m, uint16_t state, int64_t a,
                   int64_t cut) {
  const uint32_t history_index = n.ply - 1;
  chess_kind kind = kind_of(b, m.id);
  chess_kind captured_kind = m.captured != 0 ? kind_of(b, m.captured) : chess_kind::NONE;
  int32_t captured = m.captured != 0 ? piece_value[int(captured_kind)] : 0;
  const material next = after_move(n.now, m, n.side, captured);
  make(b, m, history_index, state);
  int64_t first = first_term_before(m, kind, captured, n.side, n.ply, n.enemy_king, next);
  bool quiet_piece = kind != chess_kind::PAWN && m.captured == 0 && m.rook == 0;
  b.move_history[history_index] =
      quiet_piece ? chess_history_entry{m.id, m.from} : chess_history_entry{0, 0};
  int64_t score;
  if (quiet_piece && is_repetition(b)) {
    score = n.draw;
  } else if (captured_kind == chess_kind::KING || n.ply >= b.max_ply) {
    score = first;
  } else {
    // The reply's values that make this move's score "refuted": the reply's
    // window must tell them apart whenever the answer could depend on them.
    const int64_t band_low = first + king_value - band + 1,
                  band_high = first + king_value + band - 1;
    int64_t low = first - cut, high = first - a;
    if (low >= band_low) low = band_low - 1;
    if (n.refuted > a && high <= band_high) high = band_high + 1;
    int64_t v = search_window(b, low, high, next);
    if (v <= low) {
      score = cut;
    } else if (v >= high) {
      score = a;
    } else {
      score = first - v;
      if (std::abs(score + king_value) < band) score = n.refuted;
    }
  }
  unmake(b, m, history_index);
  return score;
}

node_context enter_node(chess_board& b, const material& now) {
  node_context n;
  n.side = chess_side_to_move(b);
  bool in_check = square_attacked(b, n.side, b.pieces[b.kings[n.side]].square);
  n.ply = ++b.ply;
  n.depth = int(n.ply - b.root_ply);
  n.draw = draw_score_of(b, n.side, now.balance);
  n.refuted = in_check ? mated_score + per_ply * n.depth : no_move_score;
  n.enemy_king = enemy_king_square(b, n.side);
  n.now = now;
  return n;
}

// The full-width value S of a node below the root, found with alpha-beta:
// exact when alpha < S < beta, else a bound on the side it fell (<= alpha,
// >= beta). Two of the value's rules are not monotonic and are kept exact by
// widening the windows: a move whose reply takes the king scores a constant
// (score_move), and a node whose best lies in the "no move" band is worth the
// draw score. The moves go in any order: only the root's choice among equal
// moves depends on it.
int64_t search_window(chess_board& b, int64_t alpha, int64_t beta, const material& now) {
  if (search_stop != nullptr && search_stop->load(std::memory_order_relaxed)) return 0;
  if (b.ply + 1 >= b.max_ply) {
    int side = chess_side_to_move(b);
    uint32_t ply = ++b.ply;
    int32_t value = frontier_value(b, side, ply, std::max<int64_t>(beta, lowest_kept), now);
    --b.ply;
    return value;
  }
  const node_context n = enter_node(b, now);
  const int remaining = int(b.max_ply - n.ply);
  // A best at or below lowest_kept - 1 gives the draw score: when the draw
  // counts, the window must tell such a best apart.
  int64_t a = alpha;
  if (n.draw > alpha) a = std::min<int64_t>(alpha, lowest_kept - 1);
  const int64_t cut = std::max<int64_t>(beta, lowest_kept);
  const int64_t a0 = a;

  ordered_move list[max_node_moves];
  int count = 0;
  for_each_move(b, n.side, n.ply, [&](chess_move& m, uint16_t state) {
    ordered_move& o = list[count++];
    o.m = m;
    o.state = state;
    int32_t key;
    if (m.captured != 0)
      key = (1 << 28) + piece_value[b.pieces[m.captured].kind % 7] / 8 * 16 - int(kind_of(b, m.id));
    else if (m.promotion)
      key = (1 << 28);
    else if (is_killer(n.depth, m))
      key = (1 << 27);
    else  // the history first, then the nearing of the enemy king
      key = search_tables->history[m.id][square_index(m.to)] * 4 + 2 * distance(m.from, n.enemy_king) -
            distance(m.to, n.enemy_king);
    o.key = key;
  });

  // The first moves picked one by one (a cut often comes at once), the rest
  // sorted when it does not.
  constexpr int picked_singly = 2;
  for (int i = 0; i < count; ++i) {
    if (i < picked_singly) {
      int pick = i;
      for (int j = i + 1; j < count; ++j)
        if (list[j].key > list[pick].key) pick = j;
      if (pick != i) std::swap(list[i], list[pick]);
    } else if (i == picked_singly) {
      std::sort(list + i, list + count,
                [](const ordered_move& x, const ordered_move& y) { return x.key > y.key; });
    }
    chess_move& m = list[i].m;
    int64_t score = score_move(b, n, m, list[i].state, a, cut);
    if (score >= cut) {
      note_cut(n.depth, m, remaining);
      --b.ply;
      return cut;
    }
    if (score > a) a = score;
  }
  --b.ply;
  if (a == a0) return a0 < lowest_kept ? n.draw : a0;
  return a < lowest_kept ? n.draw : a;
}

// The root: the best move is the first generated among the moves of the
// highest score. Shallower searches first put the likely best move ahead;
// a move generated before the best so far must only equal it to take its
// place, one generated after must beat it, and the windows say just that.
int32_t search_root(chess_board& b) {
  const material now{material_balance(b), total_material(b)};
  const uint32_t max_ply = b.max_ply;
  const node_context n = enter_node(b, now);
  ordered_move list[max_node_moves];
  int count = 0;
  for_each_move(b, n.side, n.ply, [&](chess_move& m, uint16_t state) {
    list[count].m = m;
    list[count].state = state;
    list[count].key = count;
    ++count;
  });
  int order[max_node_moves];
  for (int i = 0; i < count; ++i) order[i] = i;
  int64_t best = no_move_score;
  int best_index = -1;
  const int levels = int(max_ply - n.ply);
  for (int step = levels >= 3 ? 2 - levels % 2 : levels; step <= levels; step += 2) {
    b.max_ply = n.ply + uint32_t(step);
    best = no_move_score;
    best_index = -1;
    for (int k = 0; k < count; ++k) {
      int i = order[k];
      int64_t a = best_index >= 0 && i < best_index ? best - 1 : best;
      int64_t score = score_move(b, n, list[i].m, list[i].state, a, unbounded);
      if (score > a) {
        best = score;
        best_index = i;
      }
    }
    // The best first, the others in the order they had.
    if (best_index >= 0) {
      int k = 0;
      while (order[k] != best_index) ++k;
      for (; k > 0; --k) order[k] = order[k - 1];
      order[0] = best_index;
    }
  }
  b.max_ply = max_ply;
  --b.ply;
  if (best_index >= 0) {
    b.best_from = list[best_index].m.from;
    b.best_to = list[best_index].m.to;
  }
  return best < lowest_kept ? n.draw : int32_t(best);
}

}  // namespace

int32_t search_chess_moves(chess_board& b) {
  ordering_tables tables{};
  ordering_tables* outer = search_tables;
  search_tables = &tables;
  int32_t score =
      b.ply + 1 == b.root_ply
          ? search_root(b)
          : int32_t(search_window(b, -unbounded, unbounded, {material_balance(b), total_material(b)}));
  search_tables = outer;
  return score;
}

int32_t compute_chess_move(chess_board& b, int level, char move[4]) {
  if ((level != 2 && level != 4 && level != 6 && level != 8) || chess_game_status(b) != 0)
    return chess_no_search;
  b.depth = uint32_t(level);
  b.root_ply = b.ply + 1;
  b.max_ply = b.ply + uint32_t(level);
  int32_t score = search_chess_moves(b);
  move_to_text(b, move);
  return score;
}

int chess_game_status(const chess_board& board) {
  if (board.ply >= chess_ply_limit) return 1;
  uint8_t signature[34];
  int n = 0;
  for (int side = 0; side < 2; ++side) {
    int first = side == 0 ? chess_first_id : chess_black_first_id;
    for (int id = first; id < first + 16; ++id) {
      chess_kind k = kind_of(board, id);
      if (k != chess_kind::NONE && k != chess_kind::KING) signature[n++] = uint8_t(k);
    }
    signature[n++] = 5;
  }
  static const uint8_t drawn[5][3] = {{5, 5, 0}, {3, 5, 5}, {5, 3, 5}, {2, 5, 5}, {5, 2, 5}};
  for (int d = 0; d < 5; ++d) {
    int length = d == 0 ? 2 : 3;
    if (n >= length && std::memcmp(signature, drawn[d], length) == 0) return 1;
  }
  static thread_local chess_board copy;
  copy = board;
  copy.depth = 2;
  copy.root_ply = copy.ply + 1;
  copy.max_ply = copy.ply + 2;
  int32_t s = search_chess_moves(copy);
  int32_t a = std::abs(s);
  if (a < 650000) return 0;
  if (std::abs(a - draw_value) < band) return 1;
  if (std::abs(a - 1000000) < band) {
    bool white_to_move = chess_side_to_move(board) == 0;
    return (s > 0) == white_to_move ? 3 : 2;
  }
  return 0;
}

uint64_t chess_perft_mailbox(chess_board& b, int depth) {
  if (depth <= 0) return 1;
  int side = chess_side_to_move(b);
  uint32_t ply = ++b.ply;
  uint64_t nodes = 0;
  for_each_move(b, side, ply, [&](chess_move& m, uint16_t state) {
    make(b, m, ply - 1, state);
    b.move_history[ply - 1] = {0, 0};
    if (!square_attacked(b, side, b.pieces[b.kings[side]].square))
      nodes += depth == 1 ? 1 : chess_perft_mailbox(b, depth - 1);
    unmake(b, m, ply - 1);
  });
  --b.ply;
  return nodes;
}

namespace {

// ---- perft on bitboards ----
// Squares 0 to 63 from a1 along the ranks; the counts are those of the
// search's generator (castling under the same conditions, en passant right
// after the double step, pawns promoting to queens only), found with a legal
// generator that counts the last ply's moves without making them.

using bitboard = uint64_t;

constexpr int bb_pawn = 0, bb_knight = 1, bb_bishop = 2, bb_rook = 3, bb_queen = 4, bb_king = 5;

inline int lowest(bitboard b) { return __builtin_ctzll(b); }
// Base x86-64 has no population count instruction: the bit-slicing sum.
inline int count_bits(bitboard b) {
  b = b - ((b >> 1) & 0x5555555555555555ull);
  b = (b & 0x3333333333333333ull) + ((b >> 2) & 0x3333333333333333ull);
  b = (b + (b >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return int((b * 0x0101010101010101ull) >> 56);
}
inline bitboard bit(int sq) { return bitboard(1) << sq; }

struct bb_tables {
  bitboard knight[64], king[64], pawn[2][64];
  bitboard file_mask[64], diagonal[64], anti_diagonal[64];
  uint8_t rank_attacks[8][64];  // by file and the six inner bits of the rank
  bitboard between[64][64];     // squares strictly between two on a line
  bitboard line[64][64];        // the whole line through two squares
  bitboard rook_empty[64], bishop_empty[64];
};

bb_tables make_tables() {
  bb_tables t{};
  auto on = [](int f, int r) { return f >= 0 && f < 8 && r >= 0 && r < 8; };
  for (int sq = 0; sq < 64; ++sq) {
    int f = sq & 7, r = sq >> 3;
    static const int kn[8][2] = {{1, 2},   {2, 1},   {2, -1}, {1, -2},
                                 {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
    for (const auto& d : kn)
      if (on(f + d[0], r + d[1])) t.knight[sq] |= bit((r + d[1]) * 8 + f + d[0]);
    for (int df = -1; df <= 1; ++df)
      for (int dr = -1; dr <= 1; ++dr)
        if ((df || dr) && on(f + df, r + dr)) t.king[sq] |= bit((r + dr) * 8 + f + df);
    for (int df : {-1, 1}) {
      if (on(f + df, r + 1)) t.pawn[0][sq] |= bit((r + 1) * 8 + f + df);
      if (on(f + df, r - 1)) t.pawn[1][sq] |= bit((r - 1) * 8 + f + df);
    }
    for (int k = 1; k < 8; ++k) {
      for (int s : {-1, 1}) {
        if (on(f, r + s * k)) t.file_mask[sq] |= bit((r + s * k) * 8 + f);
        if (on(f + s * k, r + s * k)) t.diagonal[sq] |= bit((r + s * k) * 8 + f + s * k);
        if (on(f + s * k, r - s * k)) t.anti_diagonal[sq] |= bit((r - s * k) * 8 + f + s * k);
        if (on(f + s * k, r)) t.rook_empty[sq] |= bit(r * 8 + f + s * k);
      }
    }
    t.rook_empty[sq] |= t.file_mask[sq];
    t.bishop_empty[sq] = t.diagonal[sq] | t.anti_diagonal[sq];
  }
  for (int f = 0; f < 8; ++f) {
    for (int inner = 0; inner < 64; ++inner) {
      int occ = inner << 1;
      uint8_t a = 0;
      for (int x = f + 1; x < 8; ++x) {
        a |= uint8_t(1 << x);
        if (occ & (1 << x)) break;
      }
      for (int x = f - 1; x >= 0; --x) {
        a |= uint8_t(1 << x);
        if (occ & (1 << x)) break;
      }
      t.rank_attacks[f][inner] = a;
    }
  }
  static const int dirs[8][2] = {{1, 0}, {-1, 0},  {0, 1},  {0, -1},
                                 {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  for (int a = 0; a < 64; ++a) {
    for (const auto& d : dirs) {
      bitboard path = 0;
      int f = (a & 7) + d[0], r = (a >> 3) + d[1];
      for (; on(f, r); f += d[0], r += d[1]) {
        int b = r * 8 + f;
        t.between[a][b] = path;
        path |= bit(b);
      }
      // The full line: both directions from a, and a itself.
      bitboard whole = bit(a);
      for (int s : {1, -1}) {
        int ff = (a & 7) + s * d[0], rr = (a >> 3) + s * d[1];
        for (; on(ff, rr); ff += s * d[0], rr += s * d[1]) whole |= bit(rr * 8 + ff);
      }
      f = (a & 7) + d[0], r = (a >> 3) + d[1];
      for (; on(f, r); f += d[0], r += d[1]) t.line[a][r * 8 + f] = whole;
    }
  }
  return t;
}

const bb_tables tb = make_tables();

// Sliding attacks along one line by the subtraction trick on the line's bits
// and their byte-swapped mirror.
inline bitboard line_attacks(bitboard occ, bitboard mask, int sq) {
  bitboard forward = occ & mask, reverse = __builtin_bswap64(forward);
  forward -= bit(sq);
  reverse -= __builtin_bswap64(bit(sq));
  return (forward ^ __builtin_bswap64(reverse)) & mask;
}
inline bitboard rank_attacks(bitboard occ, int sq) {
  int shift = sq & 56;
  return bitboard(tb.rank_attacks[sq & 7][(occ >> (shift + 1)) & 63]) << shift;
}
inline bitboard rook_attacks(int sq, bitboard occ) {
  return line_attacks(occ, tb.file_mask[sq], sq) | rank_attacks(occ, sq);
}
inline bitboard bishop_attacks(int sq, bitboard occ) {
  return line_attacks(occ, tb.diagonal[sq], sq) | line_attacks(occ, tb.anti_diagonal[sq], sq);
}

struct bb_position {
  bitboard pieces[2][6];
  bitboard side_occ[2];
  bitboard occ;
  bitboard passant;  // enemy pawns that may be taken en passant
  uint8_t castling;  // bit 0 white queen side, 1 white king side, 2 and 3 black
  uint8_t us;
};

// Castling rights lost when a move leaves or reaches a square.
constexpr uint8_t castle_keep(int sq) {
  return sq == 0    ? uint8_t(~1)
         : sq == 7  ? uint8_t(~2)
         : sq == 4  ? uint8_t(~3)
         : sq == 56 ? uint8_t(~4)
         : sq == 63 ? uint8_t(~8)
         : sq == 60 ? uint8_t(~12)
                    : uint8_t(0xFF);
}

inline bitboard attackers_to(const bb_position& p, int sq, bitboard occ, int them) {
  const bitboard* e = p.pieces[them];
  return (tb.pawn[1 - them][sq] & e[bb_pawn]) | (tb.knight[sq] & e[bb_knight]) |
         (tb.king[sq] & e[bb_king]) | (rook_attacks(sq, occ) & (e[bb_rook] | e[bb_queen])) |
         (bishop_attacks(sq, occ) & (e[bb_bishop] | e[bb_queen]));
}

struct bb_move {
  uint8_t from, to, kind, flags;  // flags: 1 double step, 2 en passant, 4 castling, 8 promotion
};

// The legal moves of the side to move into out (when given) and their number.
template <bool Store>
int legal_moves(const bb_position& p, bb_move* out) {
  const int us = p.us, them = 1 - us;
  const bitboard* own = p.pieces[us];
  const bitboard* enemy = p.pieces[them];
  const bitboard own_occ = p.side_occ[us], occ = p.occ;
  const int ks = lowest(own[bb_king]);
  int n = 0;
  auto emit = [&](int from, bitboard targets, int kind, int flags) {
    if constexpr (Store) {
      while (targets) {
        out[n++] = {uint8_t(from), uint8_t(lowest(targets)), uint8_t(kind), uint8_t(flags)};
        targets &= targets - 1;
      }
    } else {
      n += count_bits(targets);
    }
  };
  // King moves: the target must not be attacked once the king has left.
  {
    bitboard targets = tb.king[ks] & ~own_occ;
    const bitboard without_king = occ ^ bit(ks);
    bitboard safe = 0;
    while (targets) {
      int to = lowest(targets);
      targets &= targets - 1;
      if (attackers_to(p, to, without_king, them) == 0) safe |= bit(to);
    }
    emit(ks, safe, bb_king, 0);
  }
  const bitboard checkers = attackers_to(p, ks, occ, them);
  if (checkers & (checkers - 1)) return n;
  const bitboard allowed = checkers ? (tb.between[ks][lowest(checkers)] | checkers) : ~bitboard(0);
  // Pieces pinned to the king move only along the pin's line.
  bitboard pinned = 0;
  {
    bitboard snipers =
        (rook_attacks(ks, p.side_occ[them]) & (enemy[bb_rook] | enemy[bb_queen])) |
        (bishop_attacks(ks, p.side_occ[them]) & (enemy[bb_bishop] | enemy[bb_queen]));
    while (snipers) {
      int s = lowest(snipers);
      snipers &= snipers - 1;
      bitboard between = tb.between[ks][s] & occ;
      if (between && !(between & (between - 1)) && (between & own_occ)) pinned |= between;
    }
  }
  auto pin_line = [&](int from) { return (pinned & bit(from)) ? tb.line[ks][from] : ~bitboard(0); };
  const bitboard targets_mask = ~own_occ & allowed;
  for (bitboard b = own[bb_knight] & ~pinned; b; b &= b - 1) {
    int from = lowest(b);
    emit(from, tb.knight[from] & targets_mask, bb_knight, 0);
  }
  for (bitboard b = own[bb_bishop]; b; b &= b - 1) {
    int from = lowest(b);
    emit(from, bishop_attacks(from, occ) & targets_mask & pin_line(from), bb_bishop, 0);
  }
  for (bitboard b = own[bb_rook]; b; b &= b - 1) {
    int from = lowest(b);
    emit(from, rook_attacks(from, occ) & targets_mask & pin_line(from), bb_rook, 0);
  }
  for (bitboard b = own[bb_queen]; b; b &= b - 1) {
    int from = lowest(b);
    emit(from,
         (rook_attacks(from, occ) | bishop_attacks(from, occ)) & targets_mask & pin_line(from),
         bb_queen, 0);
  }
  // Pawns.
  const bitboard last_rank = us == 0 ? 0xFF00000000000000ull : 0xFFull;
  const bitboard start_rank = us == 0 ? 0xFF00ull : 0x00FF000000000000ull;
  const int forward = us == 0 ? 8 : -8;
  for (bitboard b = own[bb_pawn]; b; b &= b - 1) {
    int from = lowest(b);
    bitboard limit = allowed & pin_line(from);
    int one = from + forward;
    bitboard moves = 0, doubles = 0;
    if (!(occ & bit(one))) {
      moves |= bit(one);
      if ((bit(from) & start_rank) && !(occ & bit(one + forward)))
        doubles = bit(one + forward) & limit;
    }
    moves = (moves | (tb.pawn[us][from] & p.side_occ[them])) & limit;
    emit(from, moves & ~last_rank, bb_pawn, 0);
    emit(from, moves & last_rank, bb_pawn, 8);
    emit(from, doubles, bb_pawn, 1);
  }
  // En passant: the capture takes a piece off the pawn's rank, so it is
  // tried on the position it leaves.
  for (bitboard e = p.passant; e; e &= e - 1) {
    int victim = lowest(e);
    int to = victim + forward;
    if (occ & bit(to)) continue;
    bitboard capturers = own[bb_pawn] & tb.pawn[them][to];
    // Only the pawns beside the victim on its rank.
    capturers &= tb.king[victim] & (0xFFull << (victim & 56));
    for (; capturers; capturers &= capturers - 1) {
      int from = lowest(capturers);
      bitboard after = (occ ^ bit(from) ^ bit(victim)) | bit(to);
      const bitboard* en = enemy;
      bitboard hit = (rook_attacks(ks, after) & (en[bb_rook] | en[bb_queen])) |
                     (bishop_attacks(ks, after) & (en[bb_bishop] | en[bb_queen])) |
                     (tb.knight[ks] & en[bb_knight]) |
                     (tb.pawn[us][ks] & en[bb_pawn] & ~bit(victim));
      if (hit == 0) emit(from, bit(to), bb_pawn, 2);
    }
  }
  // Castling, never out of check, through or into an attacked square.
  if (!checkers) {
    int home = us == 0 ? 4 : 60;
    for (int wing = 0; wing < 2; ++wing) {
      if (!(p.castling & (1 << (2 * us + wing)))) continue;
      int rook = wing == 0 ? home - 4 : home + 3;
      int dir = wing == 0 ? -1 : 1;
      if (tb.between[home][rook] & occ) continue;
      if (attackers_to(p, home + dir, occ, them) || attackers_to(p, home + 2 * dir, occ, them))
        continue;
      emit(home, bit(home + 2 * dir), bb_king, 4);
    }
  }
  return n;
}

inline void bb_move_piece(bb_position& p, int side, int kind, int from, int to) {
  bitboard change = bit(from) | bit(to);
  p.pieces[side][kind] ^= change;
  p.side_occ[side] ^= change;
}

inline void bb_remove(bb_position& p, int side, int sq) {
  for (int k = 0; k < 6; ++k) p.pieces[side][k] &= ~bit(sq);
  p.side_occ[side] &= ~bit(sq);
}

bb_position bb_play(const bb_position& p, const bb_move& m) {
  bb_position n = p;
  const int us = p.us, them = 1 - us;
  if (p.side_occ[them] & bit(m.to)) bb_remove(n, them, m.to);
  n.passant = 0;
  if (m.flags & 2) {
    bb_remove(n, them, m.to - (us == 0 ? 8 : -8));
  }
  bb_move_piece(n, us, m.kind, m.from, m.to);
  if (m.flags & 8) {
    n.pieces[us][bb_pawn] ^= bit(m.to);
    n.pieces[us][bb_queen] ^= bit(m.to);
  }
  if (m.flags & 4) {
    int rook_from = m.to > m.from ? m.from + 3 : m.from - 4;
    int rook_to = m.to > m.from ? m.from + 1 : m.from - 1;
    bb_move_piece(n, us, bb_rook, rook_from, rook_to);
  }
  if (m.flags & 1) {
    // The pawn just stepped twice: takeable by an enemy pawn beside it.
    n.passant = bit(m.to);
  }
  n.castling &= castle_keep(m.from) & castle_keep(m.to);
  n.occ = n.side_occ[0] | n.side_occ[1];
  n.us = uint8_t(them);
  return n;
}

uint64_t bb_perft(const bb_position& p, int depth) {
  if (depth == 1) return uint64_t(legal_moves<false>(p, nullptr));
  bb_move moves[256];
  int n = legal_moves<true>(p, moves);
  uint64_t nodes = 0;
  for (int i = 0; i < n; ++i) nodes += bb_perft(bb_play(p, moves[i]), depth - 1);
  return nodes;
}

int bb_square(int mailbox) {
  return (7 - (chess_row(mailbox) - 4)) * 8 + (chess_column(mailbox) - 4);
}

bb_position bb_from_board(const chess_board& b) {
  bb_position p{};
  static const int kind_map[7] = {-1, bb_rook, bb_knight, bb_bishop, bb_queen, bb_king, bb_pawn};
  int side_to_move = chess_side_to_move(b);
  for (int id = chess_first_id; id < 48; ++id) {
    int k = kind_map[b.pieces[id].kind % 7];
    if (k < 0) continue;
    int side = chess_side_of(id);
    int sq = bb_square(b.pieces[id].square);
    p.pieces[side][k] |= bit(sq);
    p.side_occ[side] |= bit(sq);
    // The enemy pawn whose double step was the last half-move, beside which
    // a pawn of ours may stand.
    const bitboard passant_rank = side_to_move == 0 ? 0xFFull << 32 : 0xFFull << 24;
    if (k == bb_pawn && side != side_to_move && b.pieces[id].state == b.ply &&
        (bit(sq) & passant_rank))
      p.passant |= bit(sq);
  }
  p.occ = p.side_occ[0] | p.side_occ[1];
  for (int side = 0; side < 2; ++side) {
    const chess_piece& king = b.pieces[b.kings[side]];
    int home = side == 0 ? chess_square(4, 1) : chess_square(4, 8);
    if (king.kind != uint8_t(chess_kind::KING) || king.square != home || (king.state & 0xFF) != 0)
      continue;
    for (int wing = 0; wing < 2; ++wing) {
      uint8_t r = b.mailbox[wing == 0 ? home - 4 : home + 3];
      if (r >= chess_first_id && chess_side_of(r) == side &&
          b.pieces[r].kind == uint8_t(chess_kind::TOWER) && (b.pieces[r].state & 0xFF) == 0)
        p.castling |= uint8_t(1 << (2 * side + wing));
    }
  }
  p.us = uint8_t(side_to_move);
  return p;
}

}  // namespace

uint64_t chess_perft(chess_board& b, int depth) {
  if (depth <= 0) return 1;
  return bb_perft(bb_from_board(b), depth);
}

void square_to_text(int square, char text[2]) {
  text[0] = char('a' + (chess_column(square) - 4));
  text[1] = char('8' - (chess_row(square) - 4));
}

int parse_square(const char* text) {
  if (text[0] < 'a' || text[0] > 'h' || text[1] < '1' || text[1] > '8') return -1;
  return chess_square(text[0] - 'a', text[1] - '0');
}

bool parse_chess_move(const char text[4], int& from, int& to) {
  from = parse_square(text);
  to = parse_square(text + 2);
  return from >= 0 && to >= 0;
}

void move_to_text(const chess_board& b, char text[4]) {
  square_to_text(b.best_from, text);
  square_to_text(b.best_to, text + 2);
}

// ---- moves of the players ----

const char* chess_move_type_name(int mtype) {
  static const char* const names[] = {"MOVE", "FIGHT", "INVALID_MOVE", "INVALID_FIGHT"};
  return mtype >= 0 && mtype < 4 ? names[mtype] : "?";
}

const char* chess_move_info_name(int info) {
  static const char* const names[] = {"NO_INFO",
                                      "EN_PASSANT",
                                      "ROCHADE",
                                      "PROMOTION",
                                      "CHECK",
                                      "GARDEZ",
                                      "NO_PIECE_TAKEN",
                                      "NOT_YOUR_PIECE",
                                      "KING_ALREADY_MOVED",
                                      "TOWER_ALREADY_MOVED",
                                      "NO_TOWER_FOR_ROCHADE",
                                      "TOWER_CANNOT_MOVE",
                                      "PAT_REPEAT_3_TIMES",
                                      "TOO_MANY_MOVES"};
  return info >= 0 && info < 14 ? names[info] : "?";
}

namespace {

bool path_clear(const chess_board& b, int from, int to) {
  int dr = chess_row(to) - chess_row(from), dc = chess_column(to) - chess_column(from);
  int step = (dr > 0 ? 16 : dr < 0 ? -16 : 0) + (dc > 0 ? 1 : dc < 0 ? -1 : 0);
  for (int sq = from + step; sq != to; sq += step)
    if (b.mailbox[sq] != chess_empty) return false;
  return true;
}

}  // namespace

bool validate_chess_move(const chess_board& b, int from, int to, chess_piece_update u[2],
                         int& mtype, int& info) {
  u[0] = {};
  u[1] = {};
  mtype = INVALID_MOVE;
  info = NO_INFO;
  uint8_t id = b.mailbox[from];
  int side = chess_side_to_move(b);
  if (!holds_piece(id)) {
    info = NO_PIECE_TAKEN;
    return false;
  }
  if (chess_side_of(id) != side) {
    info = NOT_YOUR_PIECE;
    return false;
  }
  const chess_piece piece = b.pieces[id];
  chess_kind kind = chess_kind(piece.kind);
  u[0] = {id, piece, piece};
  u[0].after.square = uint8_t(to);
  int dx = chess_column(to) - chess_column(from), dy = chess_row(to) - chess_row(from);
  int forward = side == 0 ? -1 : +1;
  int last_row = row_of_rank(side == 0 ? 8 : 1);
  uint8_t target = b.mailbox[to];
  bool capture = holds_piece(target);
  if (capture && chess_side_of(target) == side) {
    mtype = INVALID_FIGHT;
    return false;
  }
  bool ok = false;
  switch (kind) {
    case chess_kind::TOWER:
      ok = (dx == 0 || dy == 0) && path_clear(b, from, to);
      if (ok) u[0].after.state = 1;
      break;
    case chess_kind::HORSE:
      ok = std::abs(dx * dy) == 2;
      break;
    case chess_kind::FOOL:
      ok = std::abs(dx) == std::abs(dy) && path_clear(b, from, to);
      break;
    case chess_kind::QUEEN:
      ok = (dx == 0 || dy == 0 || std::abs(dx) == std::abs(dy)) && path_clear(b, from, to);
      break;
    case chess_kind::KING:
      if (std::abs(dx) <= 1 && std::abs(dy) <= 1) {
        ok = true;
        u[0].after.state = 1;
        break;
      }
      if (capture || std::abs(dx) != 2 || dy != 0) break;
      {
        int home = side == 0 ? chess_square(4, 1) : chess_square(4, 8);
        if (from != home) break;
        int rook_square = dx < 0 ? from - 4 : from + 3;
        uint8_t r = b.mailbox[rook_square];
        if (!holds_piece(r) || kind_of(b, r) != chess_kind::TOWER || chess_side_of(r) != side) {
          info = NO_TOWER_FOR_ROCHADE;
          return false;
        }
        if (!path_clear(b, from, rook_square)) {
          info = TOWER_CANNOT_MOVE;
          return false;
        }
        int passed = from + dx / 2;
        if (square_attacked(b, side, from) || square_attacked(b, side, to) ||
            square_attacked(b, side, passed)) {
          info = CHECK;
          return false;
        }
        if ((piece.state & 0xFF) != 0) {
          info = KING_ALREADY_MOVED;
          return false;
        }
        if ((b.pieces[r].state & 0xFF) != 0) {
          info = TOWER_ALREADY_MOVED;
          return false;
        }
        u[0].after.state = 1;
        u[1] = {r, b.pieces[r], b.pieces[r]};
        u[1].after.square = uint8_t(passed);
        u[1].after.state = 1;
        mtype = MOVE;
        info = ROCHADE;
        return true;
      }
      break;
    case chess_kind::PAWN:
      if (dx == 0 && dy == forward && !capture) {
        ok = true;
      } else if (dx == 0 && dy == 2 * forward && !capture) {
        ok = chess_row(from) == row_of_rank(side == 0 ? 2 : 7) &&
             b.mailbox[from + 16 * forward] == chess_empty;
        if (ok) u[0].after.state = uint16_t(b.ply + 1);
      } else if (std::abs(dx) == 1 && dy == forward) {
        if (capture) {
          ok = true;
        } else {
          uint8_t behind = b.mailbox[to - 16 * forward];
          if (holds_piece(behind) && chess_side_of(behind) != side &&
              kind_of(b, behind) == chess_kind::PAWN && b.pieces[behind].state == b.ply) {
            u[1] = {behind, b.pieces[behind], b.pieces[behind]};
            u[1].after.kind = uint8_t(chess_kind::NONE);
            mtype = MOVE;
            info = EN_PASSANT;
            return true;
          }
        }
      }
      if (ok && chess_row(to) == last_row) {
        u[0].after.kind = uint8_t(chess_kind::QUEEN);
        info = PROMOTION;
      }
      break;
    default:
      break;
  }
  if (!ok) {
    mtype = capture ? INVALID_FIGHT : INVALID_MOVE;
    info = NO_INFO;
    return false;
  }
  if (capture) {
    u[1] = {target, b.pieces[target], b.pieces[target]};
    u[1].after.kind = uint8_t(chess_kind::NONE);
    mtype = FIGHT;
  } else {
    mtype = MOVE;
  }
  return true;
}

void apply_piece_update(chess_board& b, const chess_piece_update& u) {
  if (u.piece_id == 0) return;
  b.pieces[u.piece_id] = u.after;
  if (b.mailbox[u.before.square] == u.piece_id) b.mailbox[u.before.square] = chess_empty;
  if (u.after.kind != uint8_t(chess_kind::NONE)) {
    b.mailbox[u.after.square] = u.piece_id;
  } else {
    int side = chess_side_of(u.piece_id);
    if (b.captured_counts[side] < 16) b.captured_kinds[side][b.captured_counts[side]++] = u.before.kind;
  }
}

void undo_piece_update(chess_board& b, const chess_piece_update& u) {
  if (u.piece_id == 0) return;
  if (u.after.kind != uint8_t(chess_kind::NONE)) {
    if (b.mailbox[u.after.square] == u.piece_id) b.mailbox[u.after.square] = chess_empty;
  } else {
    int side = chess_side_of(u.piece_id);
    if (b.captured_counts[side] > 0) --b.captured_counts[side];
  }
  b.pieces[u.piece_id] = u.before;
  b.mailbox[u.before.square] = u.piece_id;
}

bool apply_chess_move(chess_board& b, int from, int to, int& mtype, int& info, bool strict,
                      chess_piece_update* played) {
  // The histories have room for the game's moves and the search above them:
  // a finished game takes no more moves.
  if (b.ply >= chess_ply_limit) {
    mtype = INVALID_MOVE;
    info = TOO_MANY_MOVES;
    return false;
  }
  chess_piece_update u[2];
  if (!validate_chess_move(b, from, to, u, mtype, info)) return false;
  int side = chess_side_to_move(b);
  apply_piece_update(b, u[1]);
  apply_piece_update(b, u[0]);
  if (strict) {
    if (square_attacked(b, side, b.pieces[b.kings[side]].square)) {
      undo_piece_update(b, u[0]);
      undo_piece_update(b, u[1]);
      mtype = INVALID_MOVE;
      info = CHECK;
      return false;
    }
    int other = 1 - side;
    if (square_attacked(b, other, b.pieces[b.kings[other]].square)) info = CHECK;
    if (info == NO_INFO) {
      int first = other == 0 ? chess_first_id : chess_black_first_id;
      for (int id = first; id < first + 16 && info == NO_INFO; ++id)
        if (kind_of(b, id) == chess_kind::QUEEN && square_attacked(b, other, b.pieces[id].square))
          info = GARDEZ;
    }
  }
  bool plain = u[1].piece_id == 0 && u[0].before.kind != uint8_t(chess_kind::PAWN);
  b.move_history[b.ply] = plain ? chess_history_entry{u[0].piece_id, uint8_t(from)}
                                : chess_history_entry{0, 0};
  b.update_history[b.ply][0] = u[0];
  b.update_history[b.ply][1] = u[1];
  ++b.ply;
  if (played != nullptr) {
    played[0] = u[0];
    played[1] = u[1];
  }
  if (strict && is_repetition(b)) info = PAT_REPEAT_3_TIMES;
  if (b.ply >= chess_ply_limit) {
    mtype = INVALID_MOVE;
    info = TOO_MANY_MOVES;
    return false;
  }
  return true;
}

bool check_chess_move(chess_board& b, const char move[4], char message[51],
                      chess_display_entry display[2], int& display_count, int& mtype, int& info) {
  static const char letters[2][8] = {".THFQKP", ".thfqkp"};
  display_count = 0;
  message[0] = 0;
  int from = 0, to = 0;
  if (!parse_chess_move(move, from, to)) {
    mtype = INVALID_MOVE;
    info = NO_INFO;
    std::snprintf(message, 51, "INVALID MOVE %.4s", move);
    return false;
  }
  int side = chess_side_to_move(b);
  auto letter_on = [&](int square) {
    uint8_t t = b.mailbox[square];
    if (!holds_piece(t)) return '.';
    return letters[chess_side_of(t)][b.pieces[t].kind % 7];
  };
  char mover = letter_on(from), taken = letter_on(to);
  chess_piece_update u[2];
  bool played = apply_chess_move(b, from, to, mtype, info, true, u);
  if (!played) {
    if (info == NO_INFO)
      std::snprintf(message, 51, "%s %.4s", chess_move_type_name(mtype), move);
    else
      std::snprintf(message, 51, "%s %.4s %s", chess_move_type_name(mtype), move,
                    chess_move_info_name(info));
    return false;
  }
  char from_text[3] = {}, to_text[3] = {};
  square_to_text(from, from_text);
  square_to_text(to, to_text);
  char text[160];
  int n = std::snprintf(text, sizeof text, "%u. %s%c%s%c (%s %c", b.ply, from_text,
                        mtype == FIGHT ? 'x' : '-', to_text, info == CHECK ? '+' : ' ',
                        side == 0 ? "WHITE" : "BLACK", mover);
  if (mtype == FIGHT) n += std::snprintf(text + n, sizeof text - n, " takes %c", taken);
  n += std::snprintf(text + n, sizeof text - n, ")");
  if (info != NO_INFO) std::snprintf(text + n, sizeof text - n, " %s", chess_move_info_name(info));
  size_t length = std::strlen(text) < 50 ? std::strlen(text) : 50;
  std::memcpy(message, text, length);
  message[length] = 0;
  for (int k = 0; k < 2; ++k) {
    const chess_piece_update& p = u[k];
    if (p.piece_id == 0) continue;
    chess_display_action action = p.after.kind == uint8_t(chess_kind::NONE) ? DELETE
                                  : p.after.kind == p.before.kind             ? MOV
                                                                              : REPLACE;
    make_display_entry(action, p.piece_id, p.after, display[display_count++]);
  }
  return true;
}
