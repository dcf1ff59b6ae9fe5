// The minichat: web visitors of a domain's page talk with the phone booth
// ("cabin") placed on that domain in the world. A cabin is a scripted object
// that connects to the web port and speaks the cabin line protocol: each
// message is a u16 little-endian count n (1..1024) and n UTF-16LE units.
//   cabin -> server: the domain id as decimal text (first), "K" keep-alive
//                    (at least every 130 s), "L" + text for the web side
//   server -> cabin: "A" visitors present, "I" none left, "L" + text
// Pages poll "/jchat.html"; the CABIN thread announces visitors to cabins
// and drops sessions that stopped polling. cabin_lock guards both tables;
// nothing is sent while it is held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/http.h"

constexpr uint32_t CABIN_MESSAGE_MAX = 1024;
constexpr uint32_t CABIN_KEEP_ALIVE_MS = 130000;
constexpr uint32_t MINICHAT_SESSION_MS = 10000;

// Serves one cabin until it disconnects; prefix holds the two bytes the
// connection callback read.
void cabin_connection(connection_context& context, const uint8_t prefix[2]);
// Serves one "/jchat.html" POST of the handler's visitor.
void minichat_post(uint32_t handler, const char16_t* display_name, const http_request& request,
                   connection_context& context);
bool domain_has_cabin(uint32_t domain);

// 0 with a message, 1 when none started within 1 second, -1 on an error,
// a count of 0 or above 1024, or a message not complete within 10 seconds.
int read_cabin_message(const uint8_t* prefix, uint32_t prefix_count, std::u16string& message,
                       connection_context& context);
int send_cabin_message(std::u16string_view message, connection_context& context);

// A line for every page of the domain (converted to UTF-8).
void post_line_to_sessions(std::u16string_view line, uint32_t domain);
// A cabin or chat line for the web: emoticons become icons, the text is
// cut in pieces of at most 50 shown items and HTML-escaped.
void post_cabin_line_to_web(std::u16string_view line, uint32_t domain);
// The pieces post_cabin_line_to_web makes, without posting them.
std::vector<std::u16string> web_pieces_of_line(std::u16string_view line);

// One pass of the CABIN thread (also for tests).
void cabin_thread_pass();
void start_cabin_thread();
void clear_minichat_for_tests();
// Tests: pending lines of a session, and a cabin's state.
std::vector<std::string> minichat_session_lines(uint32_t domain, uint32_t session);
bool minichat_cabin_state(uint32_t domain, uint32_t& active, uint32_t& counter);
// A cabin may connect from loopback or from one of the server's own
// interface addresses only.
bool cabin_address_allowed(const uint8_t address[16]);
// Tests: cabins are also accepted from any address.
void accept_cabins_from_anywhere_for_tests(bool on);
