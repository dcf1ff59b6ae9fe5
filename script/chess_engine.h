// The chess engine behind the chess built-ins: a position on a 16 x 16
// mailbox, move generation, a fixed-depth full-width negamax and the game's
// status. It keeps no state of its own: every call works on the board the
// caller owns.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

// Piece kinds; a captured piece keeps its id with kind NONE.
enum class chess_kind : uint8_t { NONE = 0, TOWER = 1, HORSE = 2, FOOL = 3, QUEEN = 4, KING = 5, PAWN = 6 };

// Mailbox bytes besides piece ids (16 to 47).
constexpr uint8_t chess_empty = 0;
constexpr uint8_t chess_border = 1;
constexpr int chess_first_id = 16;
constexpr int chess_black_first_id = 32;
// Half-moves after which a game is drawn, and the room kept for the search's
// deeper plies above it.
constexpr uint32_t chess_ply_limit = 510;
constexpr int chess_history_size = 522;

struct chess_piece {
  uint8_t kind;     // chess_kind
  uint8_t square;   // mailbox index
  uint16_t state;   // king, rook: 1 once moved; pawn: the ply right after its double step
};

struct chess_history_entry {
  uint8_t piece_id;  // 0 for a capture, a pawn move or castling
  uint8_t from;
};

struct chess_piece_update {
  uint8_t piece_id;  // 0: no update
  chess_piece before;
  chess_piece after;
};

struct chess_board {
  uint32_t depth;
  uint32_t ply;  // even: white to move
  uint32_t root_ply;
  uint32_t max_ply;
  uint8_t best_from, best_to;
  uint8_t mailbox[256];
  chess_piece pieces[48];  // by id; ids below 16 hold nothing
  uint32_t kings[2];       // ids of the white and the black king
  chess_history_entry move_history[chess_history_size];
  chess_piece_update update_history[chess_history_size][2];
  uint8_t captured_kinds[2][16];
  uint32_t captured_counts[2];
};

enum chess_display_action : uint32_t { DISPLAY_NONE = 0, ADD = 1, MOV = 2, REPLACE = 3, DELETE = 4 };

// What a script is told to do with one piece object.
struct chess_display_entry {
  uint32_t action;
  uint32_t index;  // piece id - 16
  uint8_t white;
  uint8_t kind;
  char square[2];
  char text[8];  // 7 characters and a zero
};

// 0 white, 1 black.
inline int chess_side_of(int id) { return id >= chess_black_first_id ? 1 : 0; }
inline int chess_side_to_move(const chess_board& b) { return int(b.ply & 1); }
inline int chess_row(int square) { return square >> 4; }
inline int chess_column(int square) { return square & 15; }
// file 0-7 (a-h), rank 1-8
inline int chess_square(int file, int rank) { return 68 + 16 * (8 - rank) + file; }
inline bool chess_on_board(int square) {
  return chess_row(square) >= 4 && chess_row(square) <= 11 && chess_column(square) >= 4 &&
         chess_column(square) <= 11;
}

void init_chess_game(chess_board& board, chess_display_entry display[32]);
// row 0-7 counted from rank 8; display may be null.
void place_chess_piece(int id, chess_kind kind, int file, int row, chess_board& board,
                       chess_display_entry* display);
void make_display_entry(chess_display_action action, int id, const chess_piece& piece,
                        chess_display_entry& entry);

// Whether a piece of the side opposite to `side` attacks the square.
bool square_attacked(const chess_board& board, int side, int square);
int32_t material_balance(const chess_board& board);
int32_t total_material(const chess_board& board);
// For a board whose ply has just been incremented past the last history entry.
bool is_repetition(const chess_board& board);

// Score for the side to move; the board comes back as it was but for best
// from/to.
int32_t search_chess_moves(chess_board& board);
// The same value and best move by the plain negamax that visits every line;
// the pruned search above must agree with it.
int32_t search_chess_moves_full_width(chess_board& board);
// A flag that, once set, makes the searches of this thread return at once
// with a meaningless score (the game they were for is gone).
void set_chess_search_stop(const std::atomic<bool>* stop);
// The computer's move at depth level (2, 4, 6 or 8) for a game going on;
// chess_no_search (and no move) when either does not hold.
constexpr int32_t chess_no_search = INT32_MIN;
[[nodiscard]] int32_t compute_chess_move(chess_board& board, int level, char move[4]);
// 0 going on, 1 drawn, 2 white checkmated, 3 black checkmated.
int chess_game_status(const chess_board& board);

// Legal move paths of the given length, counted with the generator the
// search uses (pawns promote to queens only).
uint64_t chess_perft(chess_board& board, int depth);
// The same count by the search's own generator, with make, attack test and
// unmake at every node.
uint64_t chess_perft_mailbox(chess_board& board, int depth);

void square_to_text(int square, char text[2]);
// Mailbox square, or -1.
int parse_square(const char* text);
bool parse_chess_move(const char text[4], int& from, int& to);
void move_to_text(const chess_board& board, char text[4]);

// ---- moves of the players ----

enum chess_move_type : int { MOVE = 0, FIGHT = 1, INVALID_MOVE = 2, INVALID_FIGHT = 3 };
enum chess_move_info : int {
  NO_INFO = 0,
  EN_PASSANT = 1,
  ROCHADE = 2,
  PROMOTION = 3,
  CHECK = 4,
  GARDEZ = 5,
  NO_PIECE_TAKEN = 6,
  NOT_YOUR_PIECE = 7,
  KING_ALREADY_MOVED = 8,
  TOWER_ALREADY_MOVED = 9,
  NO_TOWER_FOR_ROCHADE = 10,
  TOWER_CANNOT_MOVE = 11,
  PAT_REPEAT_3_TIMES = 12,
  TOO_MANY_MOVES = 13,
};
const char* chess_move_type_name(int mtype);
const char* chess_move_info_name(int info);

// The updates of a valid move of the side to move; false with mtype/info.
bool validate_chess_move(const chess_board& board, int from, int to, chess_piece_update updates[2],
                         int& mtype, int& info);
void apply_piece_update(chess_board& board, const chess_piece_update& update);
void undo_piece_update(chess_board& board, const chess_piece_update& update);
// Plays a valid move; strict also refuses moves that leave the own king
// attacked and names check, an attacked queen and repetitions.
bool apply_chess_move(chess_board& board, int from, int to, int& mtype, int& info, bool strict,
                      chess_piece_update* played = nullptr);
// Checks and plays a move given as four characters; the message holds at most
// 50 characters, display[] the one or two pieces that changed.
bool check_chess_move(chess_board& board, const char move[4], char message[51],
                      chess_display_entry display[2], int& display_count, int& mtype, int& info);
