// The game built-ins: chess against players or the server, sudoku grids and
// the numbers game. Arguments are popped last first; a string result's
// destination and capacity lie below them.
#include <cstring>
#include <string>

#include "core/little_endian.h"
#include "core/trace.h"
#include "script/builtin_call.h"
#include "script/chess_games.h"
#include "script/number_games.h"

namespace {

using destination = string_destination;

bool holds(const destination& d, uint32_t characters) { return d.capacity >= 2 * characters + 2; }

int put_string(pcode_machine& m, const destination& d, std::u16string_view text) {
  if (m.fault != nullptr) return 0;
  return m.write_string(d.address, d.capacity, text);
}

std::u16string widen(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

void put_int(pcode_machine& m, uint32_t address, int32_t value) {
  uint8_t* p = m.bytes(address, 4, true);
  if (p != nullptr) store_u32(p, static_cast<uint32_t>(value));
}

// Objects worn by avatars have no game of their own.
bool refuse_for_worn_object(pcode_machine& m) {
  if (m.context->object_id < attachment_id_first) return false;
  set_builtin_error(*m.context, "error: not allowed for worn object\n");
  return true;
}

constexpr int32_t worn_result = -9;

int cmd_chess_reset(pcode_machine& m) {
  destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  if (refuse_for_worn_object(m)) return put_string(m, d, u"");
  return put_string(m, d, widen(reset_chess_game(m.context->object_id)));
}

int cmd_chess_status(pcode_machine& m) {
  m.push_int(refuse_for_worn_object(m) ? worn_result : get_chess_status(m.context->object_id));
  return 0;
}

int cmd_chess_compute(pcode_machine& m) {
  destination d = pop_string_destination(m);
  int32_t level = m.pop_int();
  if (m.fault != nullptr) return 0;
  if (refuse_for_worn_object(m)) {
    m.push_int(worn_result);
    return put_string(m, d, u"");
  }
  char move[4] = {};
  int r = start_chess_engine_thread(m.context->object_id, level, move);
  if (r == -2) {
    set_builtin_error(*m.context, "error: chess_compute : level %d is not 2, 4, 6 or 8\n", level);
    return E_BAD_ARGUMENT;
  }
  if (r == -3) {
    set_builtin_error(*m.context, "error: chess_compute : the game is over\n");
    return E_BAD_ARGUMENT;
  }
  if (r == -4) r = 1;  // asked again on the next call
  m.push_int(r);
  if (r == 0) return put_string(m, d, std::u16string(move, move + 4));
  return put_string(m, d, u"");
}

int cmd_chess_play(pcode_machine& m) {
  uint32_t info_address = m.pop_address();
  uint32_t mtype_address = m.pop_address();
  destination moves_d = pop_string_destination(m);
  destination message_d = pop_string_destination(m);
  std::u16string move;
  m.read_string(m.pop_address(), move);
  if (m.fault != nullptr) return 0;
  if (refuse_for_worn_object(m)) {
    m.push_int(worn_result);
    put_int(m, mtype_address, 0);
    put_int(m, info_address, 0);
    int r = put_string(m, message_d, u"");
    return r != 0 ? r : put_string(m, moves_d, u"");
  }
  if (move.size() != 4 || !holds(message_d, 50) || !holds(moves_d, 14)) return E_STRING_TOO_LONG;
  char ascii[4];
  for (int i = 0; i < 4; ++i) ascii[i] = move[i] < 0x80 ? char(move[i]) : '?';
  std::string message, moves;
  int mtype = 0, info = 0;
  int r = play_chess_move(m.context->object_id, ascii, message, moves, mtype, info);
  m.push_int(r);
  put_int(m, mtype_address, mtype);
  put_int(m, info_address, info);
  int w = put_string(m, message_d, widen(message));
  return w != 0 ? w : put_string(m, moves_d, widen(moves));
}

int cmd_sudoku(pcode_machine& m) {
  int32_t nb_clues = m.pop_int();
  destination solution_d = pop_string_destination(m);
  destination grid_d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  if (!holds(grid_d, 81) || !holds(solution_d, 81)) return E_STRING_TOO_LONG;
  char grid[81], solution[81];
  if (!generate_sudoku(nb_clues, grid, solution)) return E_INTERN_ERROR;
  int r = put_string(m, grid_d, std::u16string(grid, grid + 81));
  return r != 0 ? r : put_string(m, solution_d, std::u16string(solution, solution + 81));
}

int cmd_compte_est_bon(pcode_machine& m) {
  destination solution_d = pop_string_destination(m);
  uint32_t nearest_address = m.pop_address();
  int32_t target = m.pop_int();
  const uint8_t* p = m.bytes(m.pop_address(), 24, false);
  if (m.fault != nullptr || p == nullptr) return 0;
  if (!holds(solution_d, 32)) return E_STRING_TOO_LONG;
  int32_t numbers[6];
  for (int i = 0; i < 6; ++i) numbers[i] = static_cast<int32_t>(load_u32(p + 4 * i));
  int32_t nearest = 0;
  std::u16string expression;
  compte_est_bon(numbers, target, nearest, expression);
  put_int(m, nearest_address, nearest);
  return put_string(m, solution_d, expression);
}

const builtin_binding games[] = {
    {u"chess_reset", cmd_chess_reset},   {u"chess_status", cmd_chess_status},
    {u"chess_compute", cmd_chess_compute}, {u"chess_play", cmd_chess_play},
    {u"sudoku", cmd_sudoku},             {u"compte_est_bon", cmd_compte_est_bon},
};

}  // namespace

std::span<const builtin_binding> game_builtin_bindings() { return games; }
