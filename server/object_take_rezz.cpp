// Objects into and out of the inventory: taking (or buying) an object
// answers its object container; rezzing one creates a new object from a
// container the client sends. The client's container is outside input: it
// is checked whole before anything is written (sizes, mesh count, item
// types and names, every signature stored), its owner becomes the rezzing
// user and its weight is computed here, never taken from it.
#include "server/object_take_rezz.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "core/zero_bytes.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/object_items.h"
#include "server/script_slots.h"
#include "server/sessions.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"
#include "tables/schema_server.h"
#include "tables/srv_trans_table.h"
#include "world/world.h"

namespace {

namespace oh = object_header;
namespace oi = object_item;

constexpr uint32_t take_answer_head = 45;
constexpr uint32_t take_answer_count = take_answer_head + oh::size;  // 2685
constexpr uint32_t take_answer_entries = take_answer_count + 4;     // 2689
constexpr uint32_t ask_money_size = 60;
constexpr uint32_t rezz_header = 21;
constexpr uint32_t rezz_count = rezz_header + oh::size;  // 2661
constexpr uint32_t rezz_entries = rezz_count + 4;        // 2665
constexpr uint32_t rezzed_activity_bit = 0x00080000;
constexpr uint8_t sale_kind = 1;

const uint8_t* user_of(int32_t session) { return session_records[session].user_signature; }

void refuse(db_transaction& t, uint8_t channel, int32_t session, uint32_t request, uint32_t code) {
  t.roll_back();
  send_object_error(channel, session, request, code);
}

// Page 0 of the live object (x, y, nr) by index nr.
bool read_live_object_by_nr(uint8_t x, uint8_t y, uint16_t nr, uint8_t page0[object_record_size]) {
  std::memset(page0, 0, object_record_size);
  page0[object4_table::x.offset] = x;
  page0[object4_table::y.offset] = y;
  page0[object4_table::exists.offset] = 1;
  store_u16(page0 + object4_table::nr.offset, nr);
  return db_found(db_retrieve(server_tables[server_row::OBJECT4], {page0, object_record_size},
                              db_equal, "nr"),
                  "treat_request_get_object_container_and_items() : db_retrieve()") &&
         object4_table::page_of(page0) == 0;
}

void send_ask_money(uint8_t channel, int32_t session, const uint8_t page0[object_record_size]) {
  uint8_t e[ask_money_size] = {};
  store_u32(e, EVENT_TYPE_ASK_MONEY_TO_BUY_OBJECT);
  std::memcpy(e + 4, page0 + object_page0::owner, 16);
  std::memcpy(e + 20, page0 + object_page0::name, 32);
  store_u32(e + 52, load_u32(page0 + object_page0::price));
  e[56] = page0[object4_table::x.offset];
  e[57] = page0[object4_table::y.offset];
  store_u16(e + 58, object4_table::nr_of(page0));
  server_put_job(channel, uint32_t(session), e);
}

// The sale: the buyer pays the owner, 95 % of it reaching the owner.
int pay_for_object(int32_t session, const uint8_t page0[object_record_size]) {
  uint8_t r[MONEY_RECORD_SIZE] = {};
  std::memcpy(r + srv_trans_table::debit.offset, user_of(session), 16);
  std::memcpy(r + srv_trans_table::credit.offset, page0 + object_page0::owner, 16);
  std::memcpy(r + srv_trans_table::text.offset, page0 + object_page0::name, 32);
  srv_trans_table::set_amount(r, int32_t(load_u32(page0 + object_page0::price)));
  r[srv_trans_table::kind.offset] = sale_kind;
  r[srv_trans_table::area.offset] = page0[object4_table::x.offset];
  r[srv_trans_table::area.offset + 1] = page0[object4_table::y.offset];
  return transfer_money(r);
}

}  // namespace

int treat_request_get_object_container_and_items(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  constexpr uint32_t request = REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS;
  bool buying = job[8] != 0;
  int32_t accepted = load_i32(job.data() + 9);
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_get_object_container_and_items()");
  uint8_t page0[object_record_size];
  if (!read_live_object_by_nr(job[4], job[5], load_u16(job.data() + 6), page0)) {
    refuse(t, channel, session, request, OBJECT_ERROR_DELETED);
    return 0;
  }
  if (!object_allows(buying ? PERMISSION_BUY : PERMISSION_TAKE, page0, user_of(session))) {
    refuse(t, channel, session, request, OBJECT_ERROR_NOT_ALLOWED);
    return 0;
  }
  uint32_t price = load_u32(page0 + object_page0::price);
  if (buying && price > 0) {
    if (int64_t(accepted) < int64_t(price)) {
      t.roll_back();
      send_ask_money(channel, session, page0);
      return 0;
    }
    int rc = pay_for_object(session, page0);
    if (rc < 0) {
      trace_printf("session %d : info: treat_request_get_object_container_and_items() : payment "
                   "refused rc = %d\n",
                   session, rc);
      refuse(t, channel, session, request, OBJECT_ERROR_PAYMENT);
      return 0;
    }
  }
  mesh_table meshes;
  load_object_meshes(meshes, page0);
  static thread_local std::vector<uint8_t> answer(take_answer_entries +
                                                  oi::items_max * oi::entry_size);
  std::memset(answer.data(), 0, take_answer_entries);
  store_u32(answer.data(), EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  store_u32(answer.data() + 4, 1);
  build_object_header(answer.data() + take_answer_head, page0, meshes);
  uint32_t n = list_object_items(object4_table::id_of(page0), answer.data() + take_answer_entries);
  store_u32(answer.data() + take_answer_count, n);
  t.commit_or_stop("treat_request_get_object_container_and_items()");
  server_put_job(channel, uint32_t(session), {answer.data(), take_answer_entries + n * oi::entry_size});
  return 0;
}

std::string check_rezz_container(std::span<const uint8_t> header, std::span<const uint8_t> entries,
                                 uint32_t count) {
  if (header[oh::mesh_count] > max_object_meshes) return "more than 32 meshes";
  for (uint32_t m = 0; m < header[oh::mesh_count]; ++m)
    if (!container_is_stored(CONTAINER_MESH,
                             header.data() + oh::meshes + m * oh::mesh_entry_size + oh::entry_signature))
      return "a mesh container is not stored";
  std::set<std::string> names;
  std::set<uint32_t> numbers;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries.data() + i * oi::entry_size;
    uint8_t type = e[4];
    if (type >= oi::type_count) return "an item type is not a container type";
    // A name ends at its first zero byte (the rows keep zeros after it).
    const char* name = reinterpret_cast<const char*>(e + 6);
    if (!names.insert(std::string(name, strnlen(name, object_item2_table::name.size))).second)
      return "two items share a name";
    if (!numbers.insert(load_u32(e)).second) return "two items share a number";
    if (!container_is_stored(type, e + 40)) return "an item container is not stored";
  }
  return "";
}

void take_back_new_object(const uint8_t page0[object_record_size], const mesh_table& meshes,
                          const std::vector<std::vector<uint8_t>>& items) {
  for (const auto& row : items) {
    stop_and_deallocate_object_item(row.data());
    db_expect(db_delete(server_tables[server_row::OBJECT_ITEM2], row, "key1"),
              "take_back_new_object() : db_delete(OBJECT_ITEM2)");
  }
  uint8_t work[object_record_size];
  std::memcpy(work, page0, object_record_size);
  for (uint32_t i = 0; i < work[object_page0::mesh_count]; ++i) {
    update_server_container_references(CONTAINER_MESH, meshes.at(i) + mesh_record::mesh, false);
    update_server_container_references(CONTAINER_TEXTURE, meshes.at(i) + mesh_record::texture, false);
  }
  work[object_page0::mesh_count] = 0;
  write_meshes(work, meshes);
  // A deletion marker keeps the number for the area's next object.
  uint8_t marker[object_record_size] = {};
  std::memcpy(marker, page0, 6);
  marker[object4_table::exists.offset] = 0;
  store_u32(marker + object4_table::id.offset, object4_table::id_of(page0));
  store_i64(marker + object_page0::fixed_stamp, get_unique_time_stamp());
  db_expect(db_update(server_tables[server_row::OBJECT4], {marker, object_record_size}, "id"),
            "take_back_new_object() : db_update()");
}

int create_object_from_container(uint32_t& new_id, uint32_t parent,
                                 std::span<const uint8_t> entries, uint32_t count,
                                 const uint8_t* mesh_entries, uint32_t mesh_count,
                                 const uint8_t attributes[object_page0::attributes_size],
                                 const uint8_t carried[6], const uint8_t rotation[8],
                                 const packed_object_position& position,
                                 const uint8_t creator[16]) {
  fatal_check(mesh_count <= max_object_meshes && entries.size() >= size_t(count) * oi::entry_size,
              "create_object_from_container: container out of its bounds");
  int64_t t0 = get_unique_time_stamp();
  area_key area;
  int8_t level;
  local_position local;
  unpack_object_position(position, area, level, local);
  if (get_member_rank_at_position(creator, area.x, area.y) < 1) return -1;
  uint8_t page0[object_record_size];
  // No number or id left: the area is as full as its quota could make it.
  if (start_new_object_page0(page0, area) < 0) return -2;
  uint32_t id = object4_table::id_of(page0);
  store_u16(page0 + object_page0::position, local.x);
  store_u16(page0 + object_page0::position + 2, local.height);
  store_u16(page0 + object_page0::position + 4, local.z);
  std::memcpy(page0 + object_page0::rotation, rotation, 8);
  page0[object_page0::level] = uint8_t(level);
  std::memcpy(page0 + object_page0::carried, carried, 6);
  store_u32(page0 + object_page0::parent_id, parent);
  store_i64(page0 + object_page0::attributes_stamp, get_unique_time_stamp());
  std::memcpy(page0 + object_page0::attributes, attributes, object_page0::attributes_size);
  // Whoever places it owns it, whatever the container says.
  std::memcpy(page0 + object_page0::owner, creator, 16);
  uint16_t bits = permission_bits_of(page0);
  if (bits & 0x40) bits |= 0x100;
  if (bits & 0x80) bits |= 0x200;
  bits &= uint16_t(~0x08);
  store_u16(page0 + object_page0::permission_bits, bits);

  mesh_table meshes;
  int64_t stamp = get_unique_time_stamp();
  store_i64(page0 + object_page0::mesh_count_stamp, stamp);
  page0[object_page0::mesh_count] = uint8_t(mesh_count);
  for (uint32_t i = 0; i < mesh_count; ++i) {
    const uint8_t* e = mesh_entries + i * oh::mesh_entry_size;
    uint8_t* m = meshes.at(i);
    std::memcpy(m + mesh_record::placement, e + oh::entry_placement, mesh_record::placement_size);
    if (!bytes_are_zero(e + oh::entry_placement, mesh_record::placement_size))
      store_i64(m + mesh_record::position_stamp, stamp);
    std::memcpy(m + oh::record_part_from, e + oh::entry_record_part, oh::record_part_size);
    std::memcpy(m + mesh_record::options, e + oh::entry_options, mesh_record::options_size);
    if (!bytes_are_zero(e + oh::entry_options, mesh_record::options_size))
      store_i64(m + mesh_record::options_stamp, stamp);
    std::memcpy(m + mesh_record::mesh, e + oh::entry_signature, 16);
    if (!signature_is_zero(e + oh::entry_signature)) store_i64(m + mesh_record::mesh_stamp, stamp);
    update_server_container_references(CONTAINER_MESH, e + oh::entry_signature, true);
  }
  write_meshes(page0, meshes);
  // The weight until the items are in: the meshes' alone.
  set_object_weight(page0, 1);
  db_expect(db_insert(server_tables[server_row::OBJECT4], {page0, object_record_size}),
            "create_object_from_container() : db_insert()");

  std::vector<std::vector<uint8_t>> rows;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries.data() + i * oi::entry_size;
    rows.push_back(add_new_object_item(id, load_u32(e), e[4], e + 6, e + 40, e + 56,
                                       "create_object_from_container() : db_insert(OBJECT_ITEM2)"));
  }
  if (finish_new_object(page0, meshes, rows, area, t0,
                        "create_object_from_container() : db_update()") < 0)
    return -2;
  new_id = id;
  return 0;
}

std::vector<uint8_t> add_new_object_item(uint32_t object_id, uint32_t item_nr, uint8_t type,
                                         const uint8_t* name, const uint8_t content[16],
                                         const uint8_t* client_bytes, const char* insert_text) {
  std::vector<uint8_t> row(object_item2_table::row_size, 0);
  object_item2_table::set_object_id(row.data(), object_id);
  object_item2_table::set_item_nr(row.data(), item_nr);
  object_item2_table::set_type(row.data(), type);
  std::memcpy(row.data() + object_item2_table::name, name,
              strnlen(reinterpret_cast<const char*>(name), object_item2_table::name.size));
  store_u16(row.data() + object_item2_table::weight, 1);
  std::memcpy(row.data() + object_item2_table::content, content, 16);
  std::memcpy(row.data() + object_item2_table::client, client_bytes, object_item2_table::client.size);
  compiled_by_object_owner = false;
  char error[compile_error_text_size];
  setup_object_item(row.data(), error, false);
  db_expect(db_insert(server_tables[server_row::OBJECT_ITEM2], row), insert_text);
  return row;
}

int finish_new_object(uint8_t page0[object_record_size], const mesh_table& meshes,
                      const std::vector<std::vector<uint8_t>>& items, area_key area, int64_t t0,
                      const char* update_text) {
  // The weight from what was stored: the meshes' containers and the items
  // as set up (a script weighs what its slot holds).
  uint16_t weight = compute_object_weight(page0, meshes);
  if (allocate_quota_in_area(area, weight) < 0) {
    take_back_new_object(page0, meshes, items);
    return -2;
  }
  set_object_weight(page0, weight);
  db_expect(db_update(server_tables[server_row::OBJECT4], {page0, object_record_size}, "id"),
            update_text);
  enter_new_object_in_geometry_cache(page0, meshes);
  broadcast_object_state(6, page0, t0);
  send_object_attributes_event(6, page0);
  return 0;
}

int treat_request_rezz_object_from_container(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  constexpr uint32_t request = REQUEST_TYPE_CREATE_OBJECT;
  // The request carries its own length: it must hold the header, the count
  // and exactly that many entries.
  if (job.size() < rezz_entries) {
    trace_printf("session %d : warning: treat_request_rezz_object_from_container() : %zu bytes "
                 "- disconnect\n",
                 session, job.size());
    return -1;
  }
  uint32_t count = load_u32(job.data() + rezz_count);
  if (count > oi::items_max || job.size() != rezz_entries + size_t(count) * oi::entry_size) {
    trace_printf("session %d : warning: treat_request_rezz_object_from_container() : %u items in "
                 "%zu bytes - disconnect\n",
                 session, count, job.size());
    return -1;
  }
  // An ignored session's requests change nothing; the option bit forbids rezzing.
  if (session_ignores_world_requests(session_records[session]) ||
      (session_records[session].option_bits & SESSION_OPTION_NO_OBJECTS) != 0)
    return 0;
  std::span<const uint8_t> header = job.subspan(rezz_header, oh::size);
  std::span<const uint8_t> entries = job.subspan(rezz_entries);
  area_key area{job[4], job[5]};
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_rezz_object_from_container()");
  if (!session_watches_area(area, session) || area_building_forbidden(area)) {
    refuse(t, channel, session, request, OBJECT_ERROR_AREA_NOT_OPEN);
    return 0;
  }
  std::string bad = check_rezz_container(header, entries, count);
  if (!bad.empty()) {
    trace_printf("session %d : warning: treat_request_rezz_object_from_container() : %s\n", session,
                 bad.c_str());
    refuse(t, channel, session, request, OBJECT_ERROR_NOT_ALLOWED);
    return 0;
  }
  channel_output_hold hold(channel);
  local_position local{load_u16(job.data() + 6), load_u16(job.data() + 8), load_u16(job.data() + 10)};
  packed_object_position position = make_object_position(area, int8_t(job[20]), local);
  uint32_t id = 0;
  int rc = create_object_from_container(id, 0, entries, count, header.data() + oh::meshes,
                                        header[oh::mesh_count], header.data() + oh::attributes,
                                        header.data() + oh::carried, job.data() + 12, position,
                                        user_of(session));
  if (rc < 0) {
    refuse(t, channel, session, request, rc == -1 ? OBJECT_ERROR_NOT_ALLOWED : OBJECT_ERROR_QUOTA);
    return 0;
  }
  t.commit_or_stop("treat_request_rezz_object_from_container()");
  session_records[session].activity_bits.fetch_or(rezzed_activity_bit);
  return 0;
}
