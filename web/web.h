// The web site of the world server: the web server thread on the server's
// TCP port (pages, forms, the minichat), and the CABIN thread that links
// minichat pages with the phone booths placed in the world. The server
// core hands over what the site reads of it through web_server_hooks, once,
// before the threads start.
//
// Lock order of the web site: a service's port turn, then its slot lock,
// then the slot-watch lock (web/tcp_service.cpp, web/slot_watch.cpp); the
// forum search lock before the database lock, which its search takes under
// it. The threads lock, the service-pointer lock, the visitor's challenge
// and failure locks and the trusted-address lock are leaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

struct web_server_hooks {
  // A line for the event log (time prefix added by the log).
  void (*event_log_line)(const std::u16string& text) = nullptr;
  // The login link n: true with the session's user signature and observer
  // flag when n is the full number of a logged-in session whose address is
  // the given one.
  bool (*session_link)(uint32_t n, const uint8_t address[16], uint8_t signature[16],
                       uint8_t& observer) = nullptr;
  // The server's own host name text for IPv6 visitors or IPv4 ones.
  std::string (*own_host_name)(bool ipv6) = nullptr;
  // Occupied and free buildable areas of the world.
  void (*area_counts)(uint32_t& occupied, uint32_t& free) = nullptr;
  // Loaded scripts, running scripts, shared and per-script bytes.
  void (*script_figures)(uint32_t& loaded, uint32_t& running, uint64_t& shared,
                         uint64_t& own) = nullptr;
  uint16_t udp_port = 13000;
  const char* settings_file = "kerova_server.ini";
};

// Before the threads: what the site reads of the server core.
void set_web_server_hooks(const web_server_hooks& hooks);
const web_server_hooks& web_hooks();

// Everything of a deleted domain's forum, with the counts its rows hold
// (links, images, authors' references); inside the caller's transaction.
void remove_domain_forum(uint32_t domain);

// The web trace switch: accepted calls and HTTP handlers trace while set.
extern std::atomic<bool> web_trace_switch;

// The two cabin tables, empty, and the CABIN thread (a failure to start it
// ends the process).
void start_minichat_thread();
// Ends the CABIN thread and waits for it.
void stop_minichat_thread();
// The web server: TCP port 80 when the UDP port is 13000, else the UDP
// port's number; its first thread waits for calls. 0, or the code of the
// failed TCP_create_server (the server then runs without its site).
int start_web_server_thread();
// Ends the web server: no new calls, the open ones cut, every one of its
// threads joined. Nothing when it was not started.
void stop_web_server_thread();
// The web port for a UDP port.
uint16_t web_port_for(uint16_t udp_port);

// The site files' store (WSBU rows and their 8,192-byte WSBC pieces),
// inside the caller's transaction. The highest sequence number, 0 for none
// (the default files sit below the sequence, so they are never mirrored).
int64_t highest_site_file_nr();
// url: 80 bytes, stamp: 8 bytes.
void insert_site_file(const uint8_t* url, int64_t nr, const uint8_t* stamp,
                      std::span<const uint8_t> content);
