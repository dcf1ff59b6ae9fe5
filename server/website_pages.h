// The website pages a server keeps in WSBU and WSBC (served under
// "/kerova/"): put by an administrator, and mirrored from another server
// one page at a time in sequence order, each checked by its MD5. The four
// channel-7 handlers return -1 to have the session closed.
#pragma once

#include <cstdint>
#include <span>

constexpr uint32_t WEBSITE_URL_SIZE = 80;
constexpr uint32_t WEBSITE_PAGE_MAX = 15728640;
constexpr uint32_t WEBSITE_PUT_HEAD = 112, WEBSITE_UPDATE_HEAD = 120;

int reply_website_page_info(std::span<const uint8_t> job, int32_t session, uint8_t channel);
// Only from a logged-in administrator.
int store_website_page(std::span<const uint8_t> job, int32_t session, uint8_t channel);
int reply_website_update(std::span<const uint8_t> job, int32_t session, uint8_t channel);
// Only from a session this server asked (request_website_update).
int store_website_update(std::span<const uint8_t> job, int32_t session, uint8_t channel);

// Asks the peer for the page after nr and notes that its answer is awaited.
void request_website_update(int32_t session, uint8_t channel, int64_t nr);
// Removes a page (its WSBU row, given by url) and its pieces; inside the
// caller's transaction.
void delete_website_page(const uint8_t* wsbu_row);
// The highest stored nr (0 for none); inside the caller's transaction.
int64_t highest_website_nr();
