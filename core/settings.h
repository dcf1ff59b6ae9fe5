// Settings files: the program's few switches from "kerova_server.ini" and
// "kerova.ini". A file is parsed once, on the first read of any of its keys,
// and stays cached until drop_settings_cache; every read takes one lock.
// Missing files, sections and keys give the default, so every key is
// optional. File, section and key names ignore the case of ASCII letters.
//
// A value is copied into the caller's buffer after zero-filling it; a value
// that fills the whole buffer has no terminator, so callers take the copied
// length from length_out rather than looking for a zero byte.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

enum : int {
  SETTINGS_NO_FILE = -1,  // the file did not open
  SETTINGS_NO_SECTION = -2,
  SETTINGS_NO_KEY = -3,
  SETTINGS_VALUE_CUT = -4,  // longer than the buffer: as many bytes as fit, no terminator
  SETTINGS_NO_ENTRY = -5,   // entry number negative or past the section's entries
};

// The value of key in the first section of that name (its first entry of
// that key), or the default on -1, -2 and -3. Gives 0 or one of the codes
// (a caller content with the default may leave them unread);
// length_out (when given) receives the number of bytes copied.
int ini_read_value(std::string_view file, std::string_view section, std::string_view key,
                   std::span<char> out, std::string_view default_value,
                   size_t* length_out = nullptr);

// The value of the n-th entry (from 0, in file order, duplicates included)
// of the first section of that name. No default: 0, -1, -2, -4 or -5.
[[nodiscard]] int ini_read_entry(std::string_view file, std::string_view section, int n,
                                 std::span<char> out, size_t* length_out = nullptr);

// The value of the n-th occurrence (from 0, in file order) of key in any
// section. No default: 0, -1, -3 (fewer occurrences) or -4.
int ini_read_nth_value(std::string_view file, std::string_view key, int n, std::span<char> out,
                       size_t* length_out = nullptr);

// Forgets every parsed or missing file; the next read parses it afresh.
void drop_settings_cache();

// Every key of both files with its default and the buffer its reader uses.
struct settings_key {
  const char* file;
  const char* section;
  const char* key;
  const char* default_value;
  size_t buffer_size;
};

namespace settings_keys {
inline constexpr char server_file[] = "kerova_server.ini";
inline constexpr char client_file[] = "kerova.ini";

inline constexpr settings_key server_port{server_file, "listen", "port", "A", 64};
inline constexpr settings_key server_trace{server_file, "settings", "trace", "", 32};
inline constexpr settings_key server_crash_reports{server_file, "settings", "crash-reports", "no",
                                                   16};
inline constexpr settings_key server_upgrade_only{server_file, "settings", "upgrade-only", "no",
                                                  16};
inline constexpr settings_key server_backup_folder{server_file, "settings", "backup_folder", "",
                                                   260};
// Up to eight values of 32 hexadecimal digits: the privileged flags 0 .. 7
// granted at login (the voice relay reads flags 1 and 3). Empty by default.
inline constexpr settings_key server_privileged_tokens{server_file, "settings", "privileged_tokens",
                                                       "", 600};
// "admin", then "admin_2" .. "admin_9".
inline constexpr settings_key server_admin{server_file, "settings", "admin", "", 64};
inline constexpr int server_admin_count = 9;
// The arrival key by the connecting client's kind modulo 4.
inline constexpr settings_key server_arrival[4] = {
    {server_file, "settings", "a", "", 64},
    {server_file, "settings", "arrival_3d", "", 64},
    {server_file, "settings", "arrival_2d", "", 64},
    {server_file, "settings", "arrival_3d", "", 64},
};
// "backup_op", then "backup_op_2" and "backup_op_3".
inline constexpr settings_key server_backup_op{server_file, "settings", "backup_op", "", 1024};
inline constexpr int server_backup_op_count = 3;
// "backup_server", then "backup_server_2" .. "backup_server_5".
inline constexpr settings_key server_backup_server{server_file, "settings", "backup_server", "",
                                                   1024};
inline constexpr int server_backup_server_count = 5;
// The block scrambler's constants and the frame-header key (empty: built in).
inline constexpr settings_key server_scrambler_base{server_file, "settings", "scrambler_base", "",
                                                    64};
inline constexpr settings_key server_scrambler_addend{server_file, "settings", "scrambler_addend",
                                                      "", 32};
inline constexpr settings_key server_frame_key{server_file, "settings", "frame_key", "", 64};
// Addresses that script connections may reach although they are loopback,
// private, link-local, multicast or unspecified: literal addresses separated
// by commas or blanks. Empty by default.
inline constexpr settings_key server_script_tcp_allow{server_file, "settings", "script_tcp_allow",
                                                      "", 512};
// The most values the stores of one owner's objects hold together (each
// up to 2,156 bytes on disk): a store of a new index beyond it is refused
// as for a full object store.
inline constexpr settings_key server_script_storage_quota{server_file, "settings",
                                                          "script_storage_quota", "20000", 16};
// The share of the processors, in percent, that chess searches may take
// at once (at least one search; searches run below the world's priority).
inline constexpr settings_key server_chess_search_share{server_file, "settings",
                                                        "chess_search_share", "25", 16};
// Addresses the web site trusts with more calls than one address's share
// (a reverse proxy on the same host): literal addresses separated by commas
// or blanks. Empty by default, so loopback callers have the share of any.
inline constexpr settings_key server_web_trusted_addresses{server_file, "settings",
                                                           "web_trusted_addresses", "", 512};
// The memory in megabytes that the decodes of all image uploads in flight
// may hold together; a decode waits for its share.
inline constexpr settings_key server_web_decode_budget_mb{server_file, "settings",
                                                          "web_decode_budget_mb", "512", 16};
// The most guest rows (web users never logged in) the web site keeps.
inline constexpr settings_key server_web_guest_rows{server_file, "settings", "web_guest_rows",
                                                    "100000", 16};
// The code that lets a worn object's blocking keep bit 30 (empty: none).
inline constexpr settings_key server_blocking_key{server_file, "settings", "blocking_key", "", 32};
// The operators' public key (512 hex digits, exponent 65537) that opens the
// crash report and the event log to the holder of its private key. The
// built-in default is the program's own key, whose private half is kept by
// nobody who runs a server: a server answers the challenge out of the box,
// and operators who want to read their reports set their own key.
inline constexpr char server_lod_key_default[] =
    "C95277971E1D5E50C4C2200BA6B5DEA45AC03675457B3C61FF9B489C4381471E"
    "2AC2D1089B0A04237F18ED376EC908BE82E0EB7CE575745FD32A41289EBEE0DB"
    "F17E964AC08C80FF7016C3BBD9125E6547F3A38FBFA531D976635E2343596B40"
    "EC0DEE97F101A7B0022A0C55F767C307AF25FCB0A822203706F164DE09720FD8"
    "68697020480633A5C7F26A46D6A220C32A8424D10DC15C95D6B7DD2001A6DE81"
    "D1EC32D65A448F776233376D9A6DC42A8B163C5E2DB1080F0B5783FC171F80B2"
    "28122F94F6E382920DF0AD39C27726CC0B589D2FD8CE0156D3FE390F590730A9"
    "250BA51FEC9C8BF8ED4894424E84848C6AD8127354D43CB273AE5B9421A2DA6B";
inline constexpr settings_key server_lod_key{server_file, "settings", "lod_key",
                                             server_lod_key_default, 1040};
// The computer on which the start never defragments (empty: none).
inline constexpr settings_key server_no_defrag_computer{server_file, "settings",
                                                        "no_defrag_computer", "", 64};

inline constexpr settings_key client_trace{client_file, "settings", "trace", "", 32};
inline constexpr settings_key client_search_all{client_file, "settings", "search_all_kerovas", "",
                                                32};
// Entries 0 .. 7 of section "admin", any key, read with ini_read_entry.
inline constexpr settings_key client_admin{client_file, "admin", nullptr, nullptr, 64};
inline constexpr int client_admin_count = 8;
}  // namespace settings_keys

// The name of the n-th key of a numbered family: the base name for n = 1,
// else base "_" n ("admin_2").
std::string numbered_settings_key(const settings_key& base, int n);

// ini_read_value of a table key through a buffer of the table's size, with
// the table's default; value receives the copied bytes (cut at the buffer's
// size, without the zero fill).
int read_setting(const settings_key& key, std::string& value);
// The same for the n-th key of a numbered family (numbered_settings_key).
int read_numbered_setting(const settings_key& base, int n, std::string& value);
// The same key read from another file (a tool given a server's settings file).
int read_setting_in_file(std::string_view file, const settings_key& key, std::string& value);
