// The client's pending link: the kerova:// link that the client core
// connects to next, and the flag that tells it one waits. open_web_link
// fills both; the client core reads and clears them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t client_link_size = 260;

// Zero-ended 8-bit link text. Written before the flag is set.
extern char client_link_field[client_link_size];
// 1 when a new link waits in client_link_field.
extern std::atomic<uint8_t> link_pending_flag;

// Leaves the current world politely (leave request with flag, one second's
// wait, close) so that the client core connects to the pending link. The
// client core installs the back end; until then the call does nothing.
using disconnect_from_world_function = void (*)(uint8_t flag);
extern std::atomic<disconnect_from_world_function> disconnect_from_world_handler;
void disconnect_from_world(uint8_t flag);
