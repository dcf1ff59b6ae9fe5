// The process's role: the world server, the full client or the chat client.
// The program entry (app/) writes it once from the program's file name before
// either main starts; the layers below only read it.
#pragma once

#include <cstdint>

inline constexpr uint8_t PROCESS_ROLE_SERVER = 0;
inline constexpr uint8_t PROCESS_ROLE_CLIENT = 1;
inline constexpr uint8_t PROCESS_ROLE_CHAT_CLIENT = 2;
extern uint8_t process_role;
