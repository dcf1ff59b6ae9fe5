// Moving to another server by the server's order (EXTERN_ACTION,
// TELEPORT_TO_KEROVA), the polite leave they and the window's end share,
// and the built-in links of the known-link list.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

constexpr uint32_t EXTERN_ACTION_SIZE = 278;
constexpr uint32_t TELEPORT_TO_KEROVA_SIZE = 260;
constexpr uint32_t CLIENT_DISCONNECTS_NOW_SIZE = 21;
constexpr uint32_t pending_link_capacity = 259;  // text of the 260-byte field

enum : uint8_t { LEAVE_CLOSING = 0, LEAVE_FOR_OTHER_LINK = 1 };

[[nodiscard]] int treat_event_extern_action(uint8_t channel, int32_t session,
                                            std::span<const uint8_t> job);
[[nodiscard]] int treat_event_teleport_to_kerova(uint8_t channel, int32_t session,
                                                 std::span<const uint8_t> job);

// REQUEST_TYPE_CLIENT_DISCONNECTS_NOW with the own position and heading.
void build_disconnect_job(uint8_t reason, std::span<uint8_t, CLIENT_DISCONNECTS_NOW_SIZE> out);
// The own position and the server's teleport in the 14-byte form
// {packed position, u16 heading}, for the client world, which keeps a
// position record of its own: the published own position, and the
// teleport target raised from the server's position and heading.
void copy_published_position(std::span<uint8_t, 14> out);
void teleport_from_server(std::span<const uint8_t, 14> position_and_heading);
// Sends the leave request on channel 0, stops the channel-7 container work,
// waits (one second) and closes the server session.
void disconnect_from_server(uint8_t reason);
// The wait of disconnect_from_server (tests shorten it).
void set_leave_wait_ms(uint32_t ms);

// The flag of the channel-7 container step.
// Read by the channel-7 thread, lowered by a disconnection, raised again by
// the full client's entry into the world.
extern std::atomic<bool> channel7_container_work;
void disable_channel7_container_work();

// The web page of action 2, handed to the browser (headless: recorded).
extern std::u16string last_opened_web_link;
void open_web_link(const std::u16string& link);

// The three built-in links into CLIENT_URL2 (times -9, -10, -11).
[[nodiscard]] int add_default_servers();
