// The requests after an accepted login.
#include "client/session/login_follow_ups.h"

#include <cstring>

#include "client/cache/animation_slots.h"
#include "client/cache/uploads.h"
#include "client/cache/worn_data.h"
#include "client/cache/worn_items.h"
#include "client/session/appearance.h"
#include "client/session/server_connection.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tables/client_db.h"
#include "tables/inventory_animations_table.h"
#include "tables/inventory_cli_tri_table.h"
#include "tables/schema_client.h"

int32_t hearing_distance_mm = default_hearing_distance_mm;
bool money_trim_enabled = true;
void (*send_appearance_at_login)(int32_t session) = nullptr;

namespace {
constexpr uint8_t photo_container_kind = 11;
constexpr size_t photo_container_max = 1048576;
constexpr uint32_t money_trim_entries = 100;
constexpr uint32_t money_trim_entry_size = 28;
}  // namespace

void choose_preferred_servers(std::span<uint8_t, 32> out) { std::memset(out.data(), 0, 32); }

void build_profile_info_job(std::span<const uint8_t, user_profile_size> p,
                            std::span<uint8_t, 581> out) {
  const uint8_t* f = p.data();
  uint8_t* j = out.data();
  std::memset(j, 0, out.size());
  store_u32(j, REQUEST_TYPE_PUT_PROFILE_INFO);
  std::memcpy(j + 4, f + 548, 2);
  std::memcpy(j + 6, f + 625, 16);
  std::memcpy(j + 22, f + 6, 4);
  std::memcpy(j + 26, f + 550, 48);
  std::memcpy(j + 74, f + 68, 480);
  std::memcpy(j + 554, f + 598, 16);
  std::memcpy(j + 570, f + 614, 4);
  std::memcpy(j + 574, f + 619, 4);
  std::memcpy(j + 578, f + 623, 2);
  j[580] = f[641];
}

void send_profile_to_server(int32_t session, std::span<const uint8_t, user_profile_size> profile) {
  static const uint8_t zero[16] = {};
  const uint8_t* photo = profile.data() + 598;
  bool photo_wanted = std::memcmp(photo, server_connection.photo_signature, 16) != 0 &&
                      std::memcmp(photo, zero, 16) != 0;
  std::vector<uint8_t> photo_job;
  if (photo_wanted) {
    bool found = false;
    std::vector<uint8_t> container;
    {
      db_transaction transaction;
      transaction.begin_or_stop(inventory_database, "send_profile_to_server");
      container = read_inventory_container(photo_container_kind, photo, found);
      transaction.commit_or_stop("send_profile_to_server");
    }
    // A photo the inventory lost, or one too big to send, stops the step.
    if (!found || container.size() > photo_container_max) {
      trace_printf("error: send_profile_to_server() : photo %s - profile not sent\n",
                   found ? "too large" : "not in the inventory");
      return;
    }
    photo_job.resize(20);
    store_u32(photo_job.data(), REQUEST_TYPE_PUT_PHOTO4);
    std::memcpy(photo_job.data() + 4, photo, 16);
    photo_job.insert(photo_job.end(), container.begin(), container.end());
  }
  std::memcpy(server_connection.photo_signature, photo, 16);
  if (!photo_job.empty()) put_job(4, uint32_t(session), photo_job);
  uint8_t job[581];
  build_profile_info_job(profile, job);
  put_job(4, uint32_t(session), job);
}

int build_money_trim_job(const uint8_t pid[8], std::vector<uint8_t>& job) {
  using namespace inventory_cli_tri_table;
  int table = inventory_tables[inventory_cli_tri_table::row_number];
  job.assign(8, 0);
  store_u32(job.data(), REQUEST_TYPE_MONEY_TRIM1);
  db_transaction transaction;
  int rc = transaction.begin(inventory_database);
  if (rc < 0) return rc;
  uint8_t row[row_size] = {};
  std::memcpy(row, pid, 8);
  set_tri(row, 2147483647);
  uint32_t n = 0;
  rc = db_retrieve(table, row, db_less_or_equal, "PRIMARY");
  while (rc == 0 && n < money_trim_entries && std::memcmp(row, pid, 8) == 0) {
    job.insert(job.end(), row + 8, row + 8 + money_trim_entry_size);
    ++n;
    rc = db_retrieve(table, row, db_less, "PRIMARY");
  }
  if (rc < 0 && rc != -238) return rc;
  store_u32(job.data() + 4, n);
  return transaction.commit();
}

void send_animation_overrides(int32_t session) {
  namespace an = inventory_animations_table;
  int table = inventory_tables[inventory_row::ANIMATIONS];
  db_transaction transaction;
  transaction.begin_or_stop(inventory_database, "send_animation_overrides");
  for (uint32_t i = 0; i < override_slot_count; ++i) {
    uint8_t row[an::row_size] = {};
    store_u16(row, override_slot_keys[i]);
    int rc = db_retrieve(table, row, db_equal, "PRIMARY");
    if (rc == db_err_no_record) continue;
    db_expect(rc, "send_animation_overrides : db_retrieve(ANIMATIONS)");
    static const uint8_t zero[16] = {};
    if (std::memcmp(row + 2, zero, 16) == 0) continue;
    uint8_t job[24];
    store_u32(job, REQUEST_TYPE_SET_ANIMATION_OVERRIDE);
    store_u32(job + 4, i);
    std::memcpy(job + 8, row + 2, 16);
    put_job(6, uint32_t(session), job);
  }
  transaction.commit_or_stop("send_animation_overrides");
  mark_appearance_part_sent(2);
}

void send_worn_attachments() {
  struct slot_copy {
    uint32_t slot;
    uint8_t sign[16];
    int32_t state;
    uint8_t name[32];
  };
  std::vector<slot_copy> worn;
  {
    std::lock_guard g(worn_attachments.lock);
    static const uint8_t zero[16] = {};
    for (uint32_t s = 0; s < worn_attachment_slots; ++s) {
      const worn_attachment& e = worn_attachments.entries[s];
      if (!e.used || std::memcmp(e.sign, zero, 16) == 0) continue;
      slot_copy c{s, {}, e.state, {}};
      std::memcpy(c.sign, e.sign, 16);
      std::memcpy(c.name, e.name, 32);
      worn.push_back(c);
    }
  }
  // The restrictions of what is worn hold from the world's entry on.
  refresh_worn_attachments();
  if (worn.empty()) {
    mark_appearance_part_sent(3);
    return;
  }
  db_transaction transaction;
  transaction.begin_or_stop(inventory_database, "send_worn_attachments");
  for (const slot_copy& c : worn) queue_attach_object(c.slot, c.sign, uint32_t(c.state), c.name);
  transaction.commit_or_stop("send_worn_attachments");
}

void start_appearance_at_login(int32_t session) {
  forget_sent_appearance();
  set_skin_deadline(0);
  start_shape_thread();
  start_skin_thread(true);
  send_animation_overrides(session);
  send_worn_attachments();
}

void run_login_follow_ups(int32_t session) {
  if (send_appearance_at_login) send_appearance_at_login(session);
  uint8_t roles[8] = {};
  store_u32(roles, REQUEST_TYPE_GET_MY_ROLES);
  put_job(4, uint32_t(session), roles);
  if (!money_trim_enabled) return;
  std::vector<uint8_t> trim;
  if (build_money_trim_job(server_connection.pid, trim) == 0) put_job(7, uint32_t(session), trim);
}
