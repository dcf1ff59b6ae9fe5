// Everything the site sends: the block writer of reply headers, the block
// reader of POST bodies (CS_write of the TCP layer writes bodies), and the
// page skeleton that portal and forum pages are built with: a fixed head,
// a top bar, three columns and a closing part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/http.h"

// Every byte within the deadline: 0, or -1 after a trace line (when traced).
// more_follows lets the tail wait for the next send, to share its segment.
int write_tcpip_block(connection_context& c, const uint8_t* bytes, size_t n, uint32_t seconds,
                      bool more_follows = false);
// Exactly n bytes within the deadline: 0, or -1 after a trace line.
int read_tcpip_block(connection_context& c, uint8_t* buffer, uint32_t n, uint32_t seconds);
// A body piece with CS_write: 0 or -1.
int send_page(connection_context& c, std::string_view page, uint32_t seconds = WEB_PAGE_SECONDS);

void begin_page(std::string& page);
// Texts are Latin-1; URLs go in as they are.
void append_top_bar(std::string& page, uint32_t handler, uint32_t domain, const char* text1,
                    const char* url1, const char* text2, const char* url2);
void open_columns(std::string& page, uint32_t handler, uint32_t domain, bool domain_links,
                  bool group_layout);
void append_domain_links(std::string& page, bool prefix, uint32_t domain, uint32_t handler);
// A Latin-1 text, as escaped UTF-8.
void append_text(const char* text, std::string& page);
void close_columns(std::string& page);
void end_page(uint32_t handler, std::string& page);
// "<img src=/img/%s.jpg class=domain_photo>", nothing for 16 zero bytes.
void append_photo(std::string& page, const uint8_t signature[16]);

// The localized one of three Latin-1 texts (0 French, 1 English, 2 German).
const char* localized(uint32_t language, const char* french, const char* english,
                      const char* german);
// Today's UTC date as "%04d%02d%02d".
std::string utc_date_text();
