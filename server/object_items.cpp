// Setting up items and the channel-6 item requests. Each request is one
// transaction: the checks (a refusal is a trace line and no answer), the
// writes, the events while channel 6 is held, the commit, the release.
#include "server/object_items.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/login.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "server/script_timers.h"
#include "server/sessions.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"
#include "tables/olg2_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

namespace oi = object_item;

constexpr uint32_t loaded_activity_bit = 0x00000010;
constexpr uint32_t added_activity_bit = 0x08000000;
constexpr uint32_t updated_activity_bit = 0x10000000;
constexpr uint32_t compile_error_event_size = 4 + compile_error_text_size;
constexpr uint32_t listing_tag = 3;
// The name counter of an addition runs 2..9001.
constexpr int name_counter_last = 9001;

int item_table() { return server_tables[server_row::OBJECT_ITEM2]; }
const uint8_t* user_of(int32_t session) { return session_records[session].user_signature; }
using error_text = std::span<char, compile_error_text_size>;

void not_running(uint8_t* row) {
  row[object_item2_table::state] = script_item::not_running;
  store_u16(row + object_item2_table::weight, 1);
}

// Compiles the stored source of the row's content; the image, or none with
// the first error in error.
std::optional<std::vector<uint8_t>> compile_item_source(const uint8_t* row, error_text error) {
  std::vector<uint8_t> bytes = retrieve_container(CONTAINER_SCRIPT, row + object_item2_table::content, 0);
  std::vector<char16_t> source(bytes.size() / 2 + 1, u'\0');
  for (size_t i = 0; i + 1 < source.size(); ++i) source[i] = char16_t(load_u16(&bytes[2 * i]));
  bytes.clear();
  // The text ends at its first zero unit, which the compiler takes as the end.
  source.resize(std::char_traits<char16_t>::length(source.data()) + 1);
  std::optional<std::vector<uint8_t>> image;
  if (compile_script(source, error, nullptr, 0, nullptr, image) != 0) image.reset();
  return image;
}

void record_owner_login(const uint8_t* row) {
  uint32_t object_id = object_item2_table::object_id_of(row);
  uint8_t page0[object_record_size];
  fatal_check(read_object_page(object_id, 0, page0), "setup_object_item: the object has no page 0");
  const uint8_t* owner = page0 + object_page0::owner;
  uint8_t logged_in = find_session_by_signature(owner) >= 0 ? 1 : 0;
  uint8_t olg[olg2_table::row_size] = {};
  std::memcpy(olg + olg2_table::key.offset, owner, 16);
  std::memcpy(olg + olg2_table::obj.offset, row, 8);
  olg[olg2_table::data.offset] = logged_in;
  db_expect(db_insert(server_tables[server_row::OLG2], olg), "setup_object_item() : db_insert(OLG2)");
  uint8_t data[17];
  std::memcpy(data, owner, 16);
  data[16] = logged_in;
  fatal_check(queue_script_event(row, 0.0f, SCRIPT_EVENT_OWNER_LOGIN, data, false, false),
              "setup_object_item: OWNER_LOGIN refused");
}

}  // namespace

void queue_items_changed_event(uint32_t object_id) {
  static constexpr uint8_t nobody[16] = {};
  queue_object_script_event(nobody, object_id, SCRIPT_EVENT_ITEMS_CHANGED, {}, false, false, 0);
}

void setup_object_item(uint8_t* row, error_text error, bool do_not_start) {
  std::memset(error.data(), 0, error.size());
  uint8_t type = object_item2_table::type_of(row);
  update_server_container_references(type, row + object_item2_table::content, true);
  if (type != oi::script_type || signature_is_zero(row + object_item2_table::content)) return;
  if (do_not_start) return not_running(row);
  std::optional<std::vector<uint8_t>> image = compile_item_source(row, error);
  if (!image) return not_running(row);
  uint8_t* image_sign = row + object_item2_table::image;
  sha256_of_buffer(*image, image_sign);
  store_container(CONTAINER_BINARY, image_sign, 0, *image);
  update_server_container_references(CONTAINER_BINARY, image_sign, true);
  uint16_t weight = 1;
  int slot = allocate_running_script(weight, nullptr, *image, row);
  if (slot < 0) {
    // Our own compiler made it: a refusal is the machine's fault, and the
    // item simply does not run.
    std::snprintf(error.data(), error.size(), "the compiled image was refused");
    return not_running(row);
  }
  store_u16(row + object_item2_table::weight, weight);
  row[object_item2_table::state] = script_item::running;
  const loaded_script& code = get_code_image(running_slot(uint32_t(slot)).code_index);
  // Its LISTENERS2 row, when it handles LISTEN, came with the slot.
  static constexpr uint8_t start_data[16] = {};
  fatal_check(queue_script_event(row, 0.0f, SCRIPT_EVENT_START, start_data, false, false),
              "setup_object_item: START refused");
  if (get_event_entry_pc(code, SCRIPT_EVENT_OWNER_LOGIN) != 0 &&
      object_item2_table::object_id_of(row) < worn_attachment_first)
    record_owner_login(row);
}

bool object_item_content_acceptable(int32_t session, const char* handler, uint8_t type,
                                    const uint8_t content[16]) {
  if (type >= oi::type_count) {
    trace_printf("session %d : warning: %s() : item type %u is not a container type\n", session,
                 handler, unsigned(type));
    return false;
  }
  if (!container_is_stored(type, content)) {
    trace_printf("session %d : warning: %s() : content container not stored\n", session, handler);
    return false;
  }
  return true;
}

namespace {

// Page 0 of the live object and the modify right of the session's user;
// false with the handler's trace line.
bool may_modify_items(uint32_t object_id, int32_t session, const char* handler,
                      uint8_t page0[object_record_size]) {
  if (!read_object_page(object_id, 0, page0) || object4_table::exists_of(page0) == 0) {
    trace_printf("session %d : warning: %s() : object id not found\n", session, handler);
    return false;
  }
  if (!object_allows(PERMISSION_MODIFY, page0, user_of(session))) {
    trace_printf("session %d : warning: %s() : no authorization\n", session, handler);
    return false;
  }
  return true;
}

void set_owner_flag(int32_t session, const uint8_t page0[object_record_size]) {
  compiled_by_object_owner = std::memcmp(user_of(session), page0 + object_page0::owner, 16) == 0;
}

// The row of an addition or update from the request's fields: type,
// 32-byte name, content signature, client bytes (weight 1, state 0).
void build_item_row(uint8_t row[object_item2_table::row_size], uint32_t object_id, uint32_t item_nr,
                    const uint8_t* fields) {
  std::memset(row, 0, object_item2_table::row_size);
  object_item2_table::set_object_id(row, object_id);
  object_item2_table::set_item_nr(row, item_nr);
  object_item2_table::set_type(row, fields[0]);
  std::memcpy(row + object_item2_table::name, fields + 1, object_item2_table::name.size);
  store_u16(row + object_item2_table::weight, 1);
  std::memcpy(row + object_item2_table::content, fields + 33, 16);
  std::memcpy(row + object_item2_table::client, fields + 49, object_item2_table::client.size);
}

// Inserts the row, numbering its name "name2", "name3", ... while the
// object uses it. false when even the last number is taken.
bool insert_with_free_name(uint8_t row[object_item2_table::row_size]) {
  char requested[object_item2_table::name.size + 1] = {};
  std::memcpy(requested, row + object_item2_table::name, object_item2_table::name.size);
  for (int counter = 1; counter <= name_counter_last; ++counter) {
    if (counter > 1) {
      char numbered[object_item2_table::name.size + 16];
      int n = std::snprintf(numbered, sizeof numbered, "%s%d", requested, counter);
      std::memset(row + object_item2_table::name, 0, object_item2_table::name.size);
      std::memcpy(row + object_item2_table::name, numbered, std::min<size_t>(size_t(n), object_item2_table::name.size));
    }
    int r = db_expect(db_insert(item_table(), {row, object_item2_table::row_size}),
                      "treat_request_add_object_item() : db_insert()", db_err_duplicate);
    if (r != db_err_duplicate) return true;
  }
  return false;
}

void send_compile_error(int32_t session, uint8_t channel, error_text error) {
  uint8_t e[compile_error_event_size] = {};
  store_u32(e, EVENT_TYPE_COMPILE_ERROR);
  std::memcpy(e + 4, error.data(), error.size());
  server_put_job(channel, uint32_t(session), e);
}

}  // namespace

int treat_request_load_object_items(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  static thread_local std::vector<uint8_t> reply(object_items_reply_max);
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_load_object_items()");
  std::memset(reply.data(), 0, 16);
  store_u32(reply.data(), EVENT_TYPE_LOAD_OBJECT_ITEMS);
  std::memcpy(reply.data() + 4, job.data() + 4, 8);
  uint32_t n = list_object_items(load_u32(job.data() + 8), reply.data() + 16);
  store_u32(reply.data() + 12, n);
  t.commit_or_stop("treat_request_load_object_items()");
  server_put_job(channel, uint32_t(session), {reply.data(), 16 + n * oi::entry_size});
  session_records[session].activity_bits.fetch_or(loaded_activity_bit);
  return 0;
}

int treat_request_add_object_item(job_bytes job, int32_t session, uint8_t channel) {
  static const char handler[] = "treat_request_add_object_item";
  if (!session_is_logged_in(session)) return -1;
  uint32_t object_id = load_u32(job.data() + 4);
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_add_object_item()");
  uint8_t page0[object_record_size];
  if (!may_modify_items(object_id, session, handler, page0)) return 0;
  if (!object_item_content_acceptable(session, handler, job[8], job.data() + 41)) return 0;
  if (count_object_items(object_id) >= oi::items_max) {
    trace_printf("session %d : warning: %s() : the object holds 9000 items\n", session, handler);
    return 0;
  }
  uint8_t row[object_item2_table::row_size];
  build_item_row(row, object_id, next_object_item_number(object_id), job.data() + 8);
  set_owner_flag(session, page0);
  char error[compile_error_text_size];
  setup_object_item(row, error, false);
  if (!insert_with_free_name(row)) {
    trace_printf("session %d : warning: %s() : duplicate key\n", session, handler);
    stop_and_deallocate_object_item(row);
    return 0;
  }
  channel_output_hold hold(channel);
  if (update_object_weight(object_id, session, channel) < 0) {
    stop_and_deallocate_object_item(row);
    return 0;
  }
  send_job_to_area_watchers(channel, object_area(page0),
                            make_object_item_event(EVENT_TYPE_OBJECT_ITEM_ADDED, row));
  queue_items_changed_event(object_id);
  t.commit_or_stop("treat_request_add_object_item()");
  session_records[session].activity_bits.fetch_or(added_activity_bit);
  return 0;
}

int treat_request_update_object_item(job_bytes job, int32_t session, uint8_t channel) {
  static const char handler[] = "treat_request_update_object_item";
  if (!session_is_logged_in(session)) return -1;
  uint32_t object_id = load_u32(job.data() + 4);
  uint32_t item_nr = load_u32(job.data() + 8);
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_update_object_item()");
  uint8_t page0[object_record_size];
  if (!may_modify_items(object_id, session, handler, page0)) return 0;
  uint8_t old[object_item2_table::row_size];
  if (!read_object_item(object_id, item_nr, old)) {
    trace_printf("session %d : warning: %s() : object item not found\n", session, handler);
    return 0;
  }
  if (!object_item_content_acceptable(session, handler, job[12], job.data() + 45)) return 0;
  stop_and_deallocate_object_item(old);
  uint8_t row[object_item2_table::row_size], copy[object_item2_table::row_size];
  build_item_row(row, object_id, item_nr, job.data() + 12);
  std::memcpy(copy, row, object_item2_table::row_size);
  set_owner_flag(session, page0);
  char error[compile_error_text_size];
  setup_object_item(row, error, false);
  int r = db_expect(db_update(item_table(), {row, object_item2_table::row_size}, "key1"),
                    "treat_request_update_object_item() : db_update()", db_err_duplicate);
  if (r == db_err_duplicate) {
    // The new name is another item's: the item keeps its old one.
    std::memcpy(row + object_item2_table::name, old + object_item2_table::name, object_item2_table::name.size);
    std::memcpy(copy + object_item2_table::name, old + object_item2_table::name, object_item2_table::name.size);
    db_expect(db_update(item_table(), {row, object_item2_table::row_size}, "key1"),
              "treat_request_update_object_item() : db_update(old name)");
  }
  channel_output_hold hold(channel);
  if (row[object_item2_table::state] == script_item::not_running) send_compile_error(session, channel, error);
  if (update_object_weight(object_id, session, channel) < 0) {
    // Over quota (the client has its error): the item stays, stopped.
    stop_and_deallocate_object_item(row);
    std::memcpy(row, copy, object_item2_table::row_size);
    setup_object_item(row, error, true);
    db_expect(db_update(item_table(), {row, object_item2_table::row_size}, "key1"),
              "treat_request_update_object_item() : db_update(stopped)");
    fatal_check(update_object_weight(object_id, session, channel) == 0,
                "treat_request_update_object_item: a stopped script still over quota");
  }
  send_job_to_area_watchers(channel, object_area(page0),
                            make_object_item_event(EVENT_TYPE_OBJECT_ITEM_UPDATED, row));
  queue_items_changed_event(object_id);
  t.commit_or_stop("treat_request_update_object_item()");
  session_records[session].activity_bits.fetch_or(updated_activity_bit);
  return 0;
}

int treat_request_delete_object_item(job_bytes job, int32_t session, uint8_t channel) {
  static const char handler[] = "treat_request_delete_object_item";
  if (!session_is_logged_in(session)) return -1;
  uint32_t object_id = load_u32(job.data() + 4);
  uint32_t item_nr = load_u32(job.data() + 8);
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_delete_object_item()");
  uint8_t page0[object_record_size];
  if (!may_modify_items(object_id, session, handler, page0)) return 0;
  uint8_t row[object_item2_table::row_size];
  if (!read_object_item(object_id, item_nr, row)) {
    trace_printf("session %d : warning: %s() : object item not found\n", session, handler);
    return 0;
  }
  stop_and_deallocate_object_item(row);
  db_expect(db_delete(item_table(), {row, object_item2_table::row_size}, "key1"),
            "treat_request_delete_object_item() : db_delete()");
  channel_output_hold hold(channel);
  fatal_check(update_object_weight(object_id, session, channel) == 0,
              "treat_request_delete_object_item: a lighter object over quota");
  uint8_t deleted[12];
  store_u32(deleted, EVENT_TYPE_OBJECT_ITEM_DELETED);
  store_u32(deleted + 4, object_id);
  store_u32(deleted + 8, item_nr);
  send_job_to_area_watchers(channel, object_area(page0), deleted);
  queue_items_changed_event(object_id);
  t.commit_or_stop("treat_request_delete_object_item()");
  session_records[session].activity_bits.fetch_or(added_activity_bit);
  return 0;
}

int treat_request_get_listing(job_bytes job, int32_t session, uint8_t channel) {
  static const char handler[] = "treat_request_get_listing";
  if (!session_is_logged_in(session)) return -1;
  uint32_t object_id = load_u32(job.data() + 4);
  uint32_t item_nr = load_u32(job.data() + 8);
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_get_listing()");
  uint8_t row[object_item2_table::row_size];
  if (!read_object_item(object_id, item_nr, row) || signature_is_zero(row + object_item2_table::report)) {
    trace_printf("session %d : warning: %s() : object item not found\n", session, handler);
    return 0;
  }
  // The listing shows the script's variables: only who may change the
  // object may read them.
  uint8_t page0[object_record_size];
  if (!may_modify_items(object_id, session, handler, page0)) return 0;
  std::vector<uint8_t> listing = retrieve_container(CONTAINER_SCRIPT, row + object_item2_table::report, 0);
  if (listing.size() > container_longest_content) {
    trace_printf("session %d : warning: %s() : listing too long to send\n", session, handler);
    return 0;
  }
  std::vector<uint8_t> reply(5 + 22 + listing.size());
  store_u32(reply.data(), REPLY_TYPE_CONTAINERS);
  reply[4] = listing_tag;
  reply[5] = CONTAINER_SCRIPT;
  reply[6] = 0;
  std::memcpy(reply.data() + 7, row + object_item2_table::report, 16);
  store_u32(reply.data() + 23, uint32_t(listing.size()));
  if (!listing.empty()) std::memcpy(reply.data() + 27, listing.data(), listing.size());
  t.commit_or_stop("treat_request_get_listing()");
  server_put_job(channel, uint32_t(session), reply);
  session_records[session].activity_bits.fetch_or(added_activity_bit);
  return 0;
}
