// The chess games that object scripts play: one per object, shared by its
// scripts, with the computer's moves searched on threads of their own.
#pragma once

#include <cstdint>
#include <string>

// Drops the object's game; a game being searched is freed by its search
// thread when the search ends. The world calls it when an item of the
// object is deleted.
void remove_chess_game(uint32_t object);

// Back ends of the chess built-ins (texts in ASCII).
std::string reset_chess_game(uint32_t object);
// -99 no game, -1 search running, else the game's status.
int get_chess_status(uint32_t object);
// -99 no game, 1 search started or running, 0 with the computed move.
// -2: level not 2, 4, 6 or 8; -3: the game is over; -4: no search thread
// could be started (the game stays idle).
int start_chess_engine_thread(uint32_t object, int level, char move[4]);
// -99, -1, 0 played, 1 refused.
int play_chess_move(uint32_t object, const char move[4], std::string& message, std::string& moves,
                    int& mtype, int& info);

// Searches running now; at most chess_search_slots() at once.
int running_chess_searches();
constexpr int chess_search_limit = 8;
// The searches that may run at once: the share of the processors that the
// setting "chess_search_share" gives (percent), at least one and at most
// chess_search_limit. A search runs at a lower priority than the world,
// on a thread of this name.
int chess_search_slots();
inline constexpr char chess_search_thread_name[] = "chess search";
// Waits until no search thread runs (tests, and the server's stop).
void wait_for_chess_searches();
