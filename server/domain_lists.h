// Domain lists between world servers: the export a peer asks for, the merge
// of the list it answers with into EXT2_DOM, the clean-up of silent
// servers' rows, and the step that walks the known servers.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

constexpr uint32_t DOMAIN_LIST_ENTRY_SIZE = 356;
constexpr uint32_t DOMAIN_LIST_MAX_ENTRIES = 4096;

int treat_request_obtain_export_domain_list(std::span<const uint8_t> job, int32_t session,
                                            uint8_t channel);
int treat_event_obtain_export_domain_list(std::span<const uint8_t> job, int32_t session,
                                          uint8_t channel);
void cleanup_foreign_domains();
// Set when a web-site page from another server was stored: the exchange
// round after the current one runs fast.
extern std::atomic<bool> website_update_stored;
// since: the newest home-server change received from that server.
void request_export_domain_list(const char* host, uint16_t port, uint64_t version,
                                const uint8_t identifier[8], uint64_t since);
// A connection that asked this server for its domain list: it may fetch the
// pictures of the list without logging in.
bool is_domain_list_peer(int32_t session);

// Whether session is the current exchange connection; its server's record
// checksum in cursor.
bool domain_exchange_of(int32_t session, uint8_t cursor[16]);

// For tests: the exchange connection and the round cursor.
void set_domain_exchange(int32_t session, const uint8_t checksum[16]);
void reset_domain_list_round();
