// The daily backup file fetched over channel 7 by a backup operator or a
// backup peer named in the settings: the file's 512-byte blocks in events
// of up to 20,480, unchanged runs against the requester's old copy counted
// instead of sent, and the MD5 digest of the whole file at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Status of EVENT_TYPE_GET_SERVER_BACKUP_DATA.
enum : uint32_t {
  BACKUP_STATUS_DATA = 0,
  BACKUP_STATUS_NO_FILE = 1,
  BACKUP_STATUS_UP_TO_DATE = 2,
  BACKUP_STATUS_NOT_AUTHORISED = 3,
  BACKUP_STATUS_BUSY = 4,
};

constexpr size_t BACKUP_EVENT_HEAD = 45;
constexpr size_t BACKUP_ENTRY_SIZE = 520;
constexpr uint32_t BACKUP_BLOCKS_PER_EVENT = 20480;

[[nodiscard]] int treat_request_get_server_backup(std::span<const uint8_t> job, int32_t session,
                                                  uint8_t channel);
void reply_backup_status(uint32_t status, int32_t session, uint8_t channel);
// One data event; 0, or -1 on a read or seek error.
[[nodiscard]] int send_backup_blocks(bool& more, int32_t session, uint8_t channel);
// Forgets the stream and closes its files (tests).
void reset_backup_stream();
