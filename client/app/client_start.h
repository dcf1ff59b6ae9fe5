// The client's start-up, from the crash handler to the databases, the
// settings, the "kerova.ini" rules and the camera constants, in one fixed
// order on the main thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/settings.h"

inline constexpr char client_ini_file_name[] = "kerova.ini";
inline constexpr uint32_t client_version_major = 305;
inline constexpr uint32_t client_version_minor = 76;
inline constexpr uint64_t client_trace_size_limit = 0x10000000;
inline constexpr int admin_digest_count = 8;
// The frame-header key, read as the server reads its own: 32 hexadecimal
// digits, empty for the built-in key. Client and server must share it.
inline constexpr settings_key client_frame_key{settings_keys::client_file, "settings",
                                               "frame_key", "", 64};

// What the start leaves for the rest of the client (all zero at process start).
struct client_start_values {
  char pending_link[260];
  uint8_t connect_at_once;
  uint8_t keep_placement;
  uint8_t search_all;
  uint8_t admin_digests[admin_digest_count][16];
  float rollback_distance;
  float rollback_factor_a;
  float rollback_factor_b;
};
extern client_start_values client_start_state;
// Set once the start is through; the login state waits for it.
extern std::atomic<uint8_t> client_start_flag;
// 1 in a client: the job trace leaves out session 0's number.
extern uint8_t client_process_flag;

// Steps of the start that touch the process as a whole; tests leave them out.
struct client_start_options {
  bool process_wide = true;  // crash handler, working folder, link scheme, self test
};

enum : int {
  CLIENT_START_OK = 0,
  CLIENT_START_BLOCKED = 1,  // another client holds a database: the user was told, the client ends
  CLIENT_START_BAD_SETTINGS = 2,  // a malformed "kerova.ini" value: the user was told, the client ends
};

// The start in the current folder. CLIENT_START_OK, CLIENT_START_BLOCKED, or
// the failing negative code (the caller ends the process).
[[nodiscard]] int run_client_start(int argument_count, const std::string_view* arguments,
                                   const client_start_options& options = {});

// Step by step, for the start and its tests.
void read_trace_switch();       // "trace": opens "kerova.tra" with its two header lines
void read_search_all_switch();  // "search_all_kerovas"
// "frame_key": installs the key for the transport; -1 (the user told) when malformed.
[[nodiscard]] int install_frame_key_setting();
void read_link_arguments(int argument_count, const std::string_view* arguments);
void read_admin_digests();  // up to eight "admin" entries, as MD5 digests
void compute_camera_rollback();
[[nodiscard]] int mark_inventory_restored();
[[nodiscard]] int delete_old_cache();
// The free bytes of the volume that holds path (its nearest existing folder).
uint64_t get_cache_folder_free_space(std::string_view path);

// The three start messages.
void show_cache_blocked_message();
void show_defragment_message();
void show_low_disk_message();
