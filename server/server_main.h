// The server's main program: the start in its fixed order, then the daily
// schedule until a stop signal, then the orderly stop (server_stop.h).
#pragma once

#include <cstdint>

// Runs until SIGTERM or SIGINT and then stops in order: returns 0 (1 when
// the database did not close cleanly); exits with 255 when the transport
// cannot start.
int server_main();

// "305.76": the program's version.
const char* program_version_text();

// The start passes and their pieces (steps of server_main, in one
// transaction each unless told otherwise).
void clear_area_subscriptions();
void clear_domain_subscriptions();
void ensure_texture_parameter();
void ensure_server_identifier();
void load_server_identity(uint16_t port);
// Defragments the database file when more than 50,000,000 transactions
// were committed, unless this computer is the one the settings name.
void defragment_when_due(uint64_t transactions);
// Counts this start in the month's statistics record.
void count_server_start();
