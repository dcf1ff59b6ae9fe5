// Profiles and user information.
#include "server/profiles.h"

#include <cstring>

#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_errors.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/bans.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/movement.h"
#include "server/photos.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "tables/ban_table.h"
#include "tables/nlq_table.h"
#include "tables/signature2_table.h"

namespace {

constexpr uint32_t ACTIVITY_PROFILE = 1u << 3;

// REQUEST_TYPE_PUT_PROFILE_INFO.
namespace put_at {
constexpr size_t version = 4, change_key = 6, last_change_day = 22, title = 26, about = 74,
                 photo = 554, language = 570, country = 574, over_21 = 580;
}
// EVENT_TYPE_GET_DISPLAY_PROFILE.
namespace show_at {
constexpr size_t signature = 4, names = 20, key_extra = 124, last_change_day = 128,
                 name_month = 132, appearance = 134, experience = 135, response_byte = 139,
                 title = 140, about = 188, photo = 668, language = 684, country = 688,
                 over_21 = 694, areas = 695, ban_flags = 699, ban_days = 703;
}
constexpr size_t TITLE_SIZE = signature2_table::title.size,
                 ABOUT_SIZE = signature2_table::about.size,
                 COUNTRY_SIZE = signature2_table::country.size;

void store_name_text(uint8_t* name, const char* text) {
  std::memset(name, 0, signature2_table::name_size);
  for (size_t i = 0; text[i]; i++) store_u16(name + 2 * i, uint16_t(uint8_t(text[i])));
}

}  // namespace

int treat_request_get_avatar_basic_info(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (job.size() != 6) return -1;
  if (!session_is_logged_in(s)) return 0;
  const uint16_t number = load_u16(job.data() + 4);
  const int32_t o = int32_t(number & 1023);
  if (!session_is_logged_in(o) || avatar_login_number(o) != number) return 0;
  const session_record& r = session_records[o];
  uint8_t reply[127];
  store_u32(reply, REPLY_TYPE_AVATAR_BASIC_INFO);
  store_u16(reply + 4, number);
  std::memcpy(reply + 6, r.name_block, 104);
  std::memcpy(reply + 110, r.user_signature, 16);
  reply[126] = r.appearance_kind;
  server_put_job(channel, uint32_t(s), reply);
  return 0;
}

int treat_request_get_user_basic_info(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (job.size() != 20) return -1;
  if (!session_is_logged_in(s)) return 0;
  uint8_t reply[124] = {};
  store_u32(reply, REPLY_TYPE_USER_BASIC_INFO);
  std::memcpy(reply + 4, job.data() + 4, 16);
  uint8_t user[signature2_table::row_size] = {};
  std::memcpy(user, job.data() + 4, 16);
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_get_user_basic_info()");
    if (db_found(db_retrieve(server_tables[server_row::SIGNATURE2], user, db_equal, "signature"),
                 "treat_request_get_user_basic_info() : db_retrieve()"))
      std::memcpy(reply + 20, user + signature2_table::current, 104);
    else
      store_name_text(reply + 20, "(unknown)");
    transaction.commit_or_stop("treat_request_get_user_basic_info()");
  }
  server_put_job(channel, uint32_t(s), reply);
  return 0;
}

int treat_request_put_profile_info(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (!session_is_logged_in(s)) return -1;
  if (job.size() != PROFILE_INFO_SIZE) return -1;
  const uint8_t* j = job.data();
  int users = server_tables[server_row::SIGNATURE2];
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_put_profile_info()");
    uint8_t user[signature2_table::row_size] = {};
    std::memcpy(user, session_at(s).user_signature, 16);
    if (!db_found(db_retrieve(users, user, db_equal, "signature"),
                  "treat_request_put_profile_info() : db_retrieve()"))
      return 0;
    const uint8_t* photo = j + put_at::photo;
    const uint8_t* old = user + signature2_table::photo;
    if (std::memcmp(photo, old, 16) != 0) {
      // A reference to a photo that is not stored would break the store's
      // counts: such a profile is refused until its photo has arrived.
      static const uint8_t zero[16] = {};
      if (std::memcmp(photo, zero, 16) != 0 && !photo_container_stored(photo)) {
        trace_printf(
            "channel=%u  session=%d : warning: REQUEST_TYPE_PUT_PROFILE_INFO names a photo that "
            "is not stored - refused\n",
            unsigned(channel), s);
        return 0;
      }
      if (photo_container_stored(old)) update_photo_references(old, false);
      update_photo_references(photo, true);
      std::memcpy(user + signature2_table::photo, photo, 16);
    }
    std::memcpy(user + signature2_table::profile_version, j + put_at::version, 2);
    std::memcpy(user + signature2_table::profile_change_key, j + put_at::change_key, 16);
    std::memcpy(user + signature2_table::profile_day, j + put_at::last_change_day, 4);
    std::memcpy(user + signature2_table::title, j + put_at::title, TITLE_SIZE);
    std::memcpy(user + signature2_table::about, j + put_at::about, ABOUT_SIZE);
    std::memcpy(user + signature2_table::language, j + put_at::language, 4);
    std::memcpy(user + signature2_table::country, j + put_at::country, COUNTRY_SIZE);
    user[signature2_table::over_21] = j[put_at::over_21];
    db_expect(db_update(users, user, "signature"), "treat_request_put_profile_info() : db_update()");
    transaction.commit_or_stop("treat_request_put_profile_info()");
  }
  session_at(s).activity_bits.fetch_or(ACTIVITY_PROFILE);
  return 0;
}

int treat_request_get_display_profile(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (!session_is_logged_in(s)) return -1;
  if (job.size() != 20) return -1;
  uint8_t event[DISPLAY_PROFILE_SIZE] = {};
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_get_display_profile()");
    uint8_t user[signature2_table::row_size] = {};
    std::memcpy(user, job.data() + 4, 16);
    if (!db_found(db_retrieve(server_tables[server_row::SIGNATURE2], user, db_equal, "signature"),
                  "treat_request_get_display_profile() : db_retrieve(SIGNATURE2)"))
      return 0;
    const uint8_t* machine = user + signature2_table::machine_identifier;
    uint8_t nlq[nlq_table::row_size] = {};
    std::memcpy(nlq + nlq_table::sn, machine, 16);
    if (db_found(db_retrieve(server_tables[server_row::NLQ], nlq, db_equal, "PRIMARY"),
                 "treat_request_get_display_profile() : db_retrieve(NLQ)"))
      store_u32(event + show_at::areas, nlq_table::area_count_of(nlq));
    uint8_t ban[ban_table::row_size] = {};
    std::memcpy(ban + ban_table::serial, machine, 16);
    if (db_found(db_retrieve(server_tables[server_row::Ban], ban, db_equal, "PRIMARY"),
                 "treat_request_get_display_profile() : db_retrieve(Ban)")) {
      const int64_t now = get_unique_time_stamp();
      const int64_t end = ban_table::expiry_of(ban);
      if (end > now) {
        store_u32(event + show_at::ban_flags, ban_table::flags_of(ban));
        __int128 days = (__int128(end) - now + BAN_DAY_UNITS - 1) / BAN_DAY_UNITS;
        store_u32(event + show_at::ban_days, uint32_t(days > 0xFFFFFFFF ? 0xFFFFFFFF : days));
      }
    }
    store_u32(event, EVENT_TYPE_GET_DISPLAY_PROFILE);
    std::memcpy(event + show_at::signature, user, 16);
    std::memcpy(event + show_at::names, user + signature2_table::current, 104);
    std::memcpy(event + show_at::key_extra, user + signature2_table::key_extra, 4);
    std::memcpy(event + show_at::last_change_day, user + signature2_table::profile_day, 4);
    std::memcpy(event + show_at::name_month, user + signature2_table::name_month, 2);
    event[show_at::appearance] = user[signature2_table::appearance_kind];
    std::memcpy(event + show_at::experience, user + signature2_table::experience, 4);
    event[show_at::response_byte] = user[signature2_table::response_byte_85];
    std::memcpy(event + show_at::title, user + signature2_table::title, TITLE_SIZE);
    std::memcpy(event + show_at::about, user + signature2_table::about, ABOUT_SIZE);
    std::memcpy(event + show_at::photo, user + signature2_table::photo, 16);
    std::memcpy(event + show_at::language, user + signature2_table::language, 4);
    std::memcpy(event + show_at::country, user + signature2_table::country, COUNTRY_SIZE);
    event[show_at::over_21] = user[signature2_table::over_21];
    transaction.commit_or_stop("treat_request_get_display_profile()");
  }
  server_put_job(channel, uint32_t(s), event);
  session_at(s).activity_bits.fetch_or(ACTIVITY_PROFILE);
  return 0;
}
