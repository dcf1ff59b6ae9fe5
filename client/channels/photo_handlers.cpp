// EVENT_TYPE_SENDME_PHOTO: the server asks for the own photo.
#include <cstring>
#include <optional>
#include <vector>

#include "client/app/client_settings.h"
#include "client/cache/cache_store.h"
#include "client/cache/uploads.h"
#include "client/channels/window_handlers.h"
#include "client/session/server_connection.h"
#include "client/ui/window_results.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"

namespace {

constexpr uint8_t photo_container_kind = 11;  // PHO
constexpr size_t sendme_photo_size = 20;
constexpr size_t profile_photo_at = 598;

// The own photo's bytes from the inventory, else from the cache.
std::optional<std::vector<uint8_t>> own_photo_bytes(const uint8_t sign[16]) {
  if (inventory_database >= 0) {
    bool found = false;
    std::vector<uint8_t> bytes;
    {
      db_transaction transaction;
      transaction.begin_or_stop(inventory_database, "treat_event_sendme_photo()");
      bytes = read_inventory_container(photo_container_kind, sign, found);
      transaction.commit_or_stop("treat_event_sendme_photo()");
    }
    if (found) return bytes;
  }
  if (cache_database >= 0) return read_client_blob(photo_container_kind, 0, sign);
  return std::nullopt;
}

}  // namespace

int treat_event_sendme_photo(uint8_t channel, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  if (job.size() != sendme_photo_size) {
    trace_printf("channel=%u  session=%d : error: photo request of %u bytes - disconnect\n",
                 unsigned(channel), session, unsigned(job.size()));
    return -1;
  }
  const uint8_t* sign = job.data() + 4;
  uint8_t own[16] = {};
  if (inventory_database >= 0) {
    std::array<uint8_t, user_profile_size> profile{};
    if (read_user_profile(profile) >= 0) std::memcpy(own, profile.data() + profile_photo_at, 16);
  }
  // The server may fetch the user's own photo and nothing else it names.
  if (is_zero_signature(sign) || std::memcmp(sign, own, 16) != 0) {
    trace_printf("channel=%u  session=%d : warning: photo asked for is not the own one - ignored\n",
                 unsigned(channel), session);
    return 0;
  }
  std::optional<std::vector<uint8_t>> photo = own_photo_bytes(sign);
  if (!photo) {
    trace_printf("channel=%u  session=%d : warning: own photo not stored here - not sent\n",
                 unsigned(channel), session);
    return 0;
  }
  if (photo->size() > photo_max_bytes) {
    trace_printf("channel=%u  session=%d : warning: own photo of %u bytes too large - not sent\n",
                 unsigned(channel), session, unsigned(photo->size()));
    return 0;
  }
  std::vector<uint8_t> answer(sendme_photo_size);
  store_u32(answer.data(), REQUEST_TYPE_SENDME_PHOTO);
  std::memcpy(answer.data() + 4, sign, 16);
  answer.insert(answer.end(), photo->begin(), photo->end());
  window_put_job(4, session, answer);
  return 0;
}
