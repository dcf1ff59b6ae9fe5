// Links to world servers: the repair of a typed link in four attempts, the
// clean link with its default port, the first login request, the server's
// web address, and the known links of CLIENT_URL2.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/url.h"
#include "net/login_jobs.h"

constexpr uint32_t link_field_size = 300;
constexpr uint32_t default_server_port = 13000;
constexpr int link_repair_attempts = 4;
constexpr uint32_t login_path_size = 16;

// The text of one repair attempt (0..3) of the link field: the scheme word
// skipped on odd attempts, leading punctuation skipped, ',' and ';' made
// dots, spaces made dots (attempts 0, 1) or dropped (2, 3), doubled dots
// dropped, the fragment from '#' kept as it is; "kerova://" put in front.
std::string repair_link_attempt(std::string_view field, int attempt);

// What a link names once it is accepted.
struct server_link {
  url_parts parts;                   // scheme "kerova"; port 13000 when the link gave none
  std::string link;                  // the accepted link text
  char login_path[login_path_size];  // the path when at most 16 characters, else zeros
};

// The four attempts over the link field (trimmed, at most 300 bytes): 0 with
// the first that parses with scheme "kerova", or URL_BAD_SYNTAX after the
// fourth (traced as a bad url).
[[nodiscard]] int accept_server_link(std::string_view field, server_link& out);

// The link rebuilt around the resolved address text: scheme, host, ":port"
// unless 13000, then path and rest ("%.64s" each) when either is set.
std::string rebuild_server_link(const url_parts& parts, std::string_view address_text);

// REQUEST_TYPE_CLIENT_LOGIN: type, protocol version 305, user signature.
constexpr uint32_t client_login_job_size = CLIENT_LOGIN_SIZE;
void build_client_login_job(std::span<const uint8_t, 16> user_signature,
                            std::span<uint8_t, client_login_job_size> out);

// "http://host[:port]" as UTF-16, empty when no host; the host cut at 240.
std::u16string format_server_web_url(const url_parts& parts);

// CLIENT_URL2: the link (zero padded to 300 bytes) keyed by the MD5 of those
// bytes, with its time of last use. Inserted when missing; an existing
// record gets the time only when update is set. In its own INVENTORY.DB
// transaction; 0 or the database code.
[[nodiscard]] int remember_server_url(std::string_view link, int64_t time, bool update);
// The link's CLIENT_URL2 key.
void client_link_checksum(std::string_view link, uint8_t checksum[16]);
// The part of a link up to and including its third '/' (all when fewer).
std::string_view link_up_to_third_slash(std::string_view link);
