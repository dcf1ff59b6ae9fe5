// The server's side of the world-access built-ins: the records by table,
// the containers, the sessions and the jobs to them, as the script machine
// asks for them on the world thread inside the tick's transaction.
#include "server/script_world_port.h"

#include <algorithm>
#include <bit>
#include <array>
#include <cstring>
#include <mutex>
#include <string>

#include "core/os_services.h"
#include "core/settings.h"
#include "core/time.h"
#include "core/trace.h"
#include "core/zero_bytes.h"
#include "net/job_types.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/address.h"
#include "platform/clock.h"
#include "script_world/world_builtins.h"
#include "script_world/world_port.h"
#include "server/db_util.h"
#include "server/appearance_requests.h"
#include "server/invitations.h"
#include "server/job_port.h"
#include "server/login.h"
#include "server/members.h"
#include "server/positions.h"
#include "server/script_item.h"
#include "server/script_rezz.h"
#include "server/script_runs.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "server/script_timers.h"
#include "server/server_messages.h"
#include "server/server_state.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/vehicle_moves.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"
#include "tables/pausedt_table.h"
#include "tables/rhs_table.h"
#include "tables/scheduler_queue_table.h"
#include "tables/schema_server.h"
#include "tables/server_url2_table.h"
#include "world/world.h"

namespace {

// The worn objects' scripts run once the clothes are complete.
constexpr uint32_t appearance_worn_list_loaded = APPEARANCE_FLAGS + 1;
constexpr uint32_t appearance_worn_list_asked = APPEARANCE_FLAGS + 2;

// What the seat fields of the session records do not hold: the mesh, the
// place and the turn the script gave, and the arm power of the session.
struct seat_detail {
  int32_t mesh = 0;
  float position[3] = {}, rotation[3] = {};
  uint16_t area = 0;
  int32_t arm_power = 0;
};
seat_detail seat_details[SESSION_COUNT];

uint32_t app_query_counter = 0;

// The script of a PAUSEdt row gets its parked priority back off.
void unpark_script(const uint8_t* paused) {
  row_of<scheduler_queue_table::layout> s{};
  std::memcpy(s + scheduler_queue_table::id, paused + pausedt_table::obj, 8);
  if (!db_found(db_retrieve(s, db_equal, "key2"), "unpark_script() : db_retrieve()")) return;
  float p = std::bit_cast<float>(scheduler_queue_table::priority_of(s));
  if (p < parked_priority) return;
  scheduler_queue_table::set_priority(s, std::bit_cast<int32_t>(p - parked_priority));
  db_expect(db_update(s, "key2"), "unpark_script() : db_update()");
}

class server_script_port final : public script_world_port {
 public:
  int retrieve(int t, std::span<uint8_t> row, int mode, const char* index) override {
    return db_retrieve(server_tables[t], row, uint16_t(mode), index);
  }
  int insert(int t, std::span<const uint8_t> row) override {
    return db_insert(server_tables[t], row);
  }
  int update(int t, std::span<const uint8_t> row, const char* index) override {
    return db_update(server_tables[t], row, index);
  }
  int remove(int t, std::span<const uint8_t> row, const char* index) override {
    return db_delete(server_tables[t], row, index);
  }

  bool container_exists(uint8_t kind, const uint8_t signature[16], uint8_t level) override {
    return level == 0 ? test_container_exists(kind, signature)
                      : level == 1 && container_lod1_exists(kind, signature);
  }
  std::vector<uint8_t> retrieve_container(uint8_t kind, const uint8_t signature[16],
                                          uint8_t level) override {
    return ::retrieve_container(kind, signature, level);
  }
  void store_container(uint8_t kind, const uint8_t signature[16], uint8_t level,
                       std::span<const uint8_t> bytes) override {
    (void)::store_container(kind, signature, level, bytes);
  }
  void container_reference(uint8_t kind, const uint8_t signature[16], bool add) override {
    update_server_container_references(kind, signature, add);
  }

  int32_t session_limit() override {
    const server_job_port& p = server_port();
    uint32_t n = p.slots_used_so_far != nullptr ? p.slots_used_so_far() : SESSION_COUNT;
    return int32_t(std::min<uint32_t>(n, SESSION_COUNT));
  }
  bool session_logged_in(int32_t s) override { return session_is_logged_in(s); }
  bool session_hidden(int32_t s) override {
    return session_records[s].privileged_flags[PRIVILEGE_OBSERVER] != 0;
  }
  void session_key(int32_t s, uint8_t key[16]) override {
    std::memcpy(key, session_records[s].user_signature, 16);
  }
  script_session_position session_position(int32_t s) override {
    uint8_t p[16];
    get_session_position(p, s);
    script_session_position at;
    at.x = load_u32(p);
    at.y = load_u32(p + 4);
    at.z = load_u32(p + 8);
    at.heading = int16_t(load_u16(p + 12));
    return at;
  }
  uint16_t session_avatar_nr(int32_t s) override {
    return uint16_t(uint32_t(s) + session_login_counters[s]);
  }
  bool session_ipv4(int32_t s) override {
    const server_job_port& p = server_port();
    if (p.session_peer == nullptr) return true;
    return is_ipv4_address(p.session_peer(uint32_t(s)).ip);
  }
  void put_job(uint8_t channel, int32_t s, std::span<const uint8_t> job) override {
    server_put_job(channel, uint32_t(s), job);
  }
  int nearby_sessions(int32_t s, int max, int32_t* list) override {
    return collect_nearby_sessions(s, max, list);
  }
  int sessions_in_range(const uint32_t position[3], uint32_t range_cm, int max,
                        int32_t* list) override {
    uint8_t centre[12];
    store_u32(centre, position[0]);
    store_u32(centre + 4, position[1]);
    store_u32(centre + 8, position[2]);
    int n = 0;
    int32_t limit = session_limit();
    for (int32_t s = 0; s < limit && n < max; ++s) {
      if (!session_is_logged_in(s)) continue;
      script_session_position at = session_position(s);
      uint8_t there[12];
      store_u32(there, at.x);
      store_u32(there + 4, at.y);
      store_u32(there + 8, at.z);
      if (compute_position_distance(centre, there) * 100.0f <= float(range_cm)) list[n++] = s;
    }
    return n;
  }

  void broadcast_object_state(const row_of<object4_table::layout>& page0, int64_t since) override {
    ::broadcast_object_state(6, page0, since);
  }
  void send_object_attributes(const row_of<object4_table::layout>& page0) override {
    send_object_attributes_event(6, page0);
  }
  int64_t unique_time_stamp() override { return get_unique_time_stamp(); }
  int64_t system_time() override { return clock_read_stamp(); }
  uint32_t tick_count() override { return clock_read_tick(); }
  uint32_t day_clock(uint32_t units_per_day) override { return get_server_day_clock(units_per_day); }

  uint8_t* appearance(int32_t s) override { return avatar_appearance_records[s].bytes; }
  // The flags are the appearance handlers' too: read and set under their lock.
  bool worn_list_loaded(int32_t s) override {
    checked_lock g(appearance_lock);
    return avatar_appearance_records[s].bytes[appearance_worn_list_loaded] != 0;
  }
  void mark_worn_list_asked(int32_t s) override {
    checked_lock g(appearance_lock);
    avatar_appearance_records[s].bytes[appearance_worn_list_asked] = 1;
  }

  seat session_seat(int32_t s) override {
    seat out;
    checked_lock g(position_table_lock);
    const session_record& r = session_records[s];
    out.sitting = r.sitting != 0;
    out.object = r.seat;
    out.mesh = seat_details[s].mesh;
    std::memcpy(out.position, seat_details[s].position, 12);
    std::memcpy(out.rotation, seat_details[s].rotation, 12);
    return out;
  }
  void set_session_seat(int32_t s, const seat& value, uint16_t area_key) override {
    checked_lock g(position_table_lock);
    session_records[s].sitting = value.sitting;
    session_records[s].seat = value.sitting ? value.object : 0;
    seat_details[s].mesh = value.mesh;
    std::memcpy(seat_details[s].position, value.position, 12);
    std::memcpy(seat_details[s].rotation, value.rotation, 12);
    seat_details[s].area = area_key;
  }
  void set_arm_power(int32_t s, int32_t power) override { seat_details[s].arm_power = power; }
  bool script_handles_event(uint32_t object, uint32_t item, int32_t event) override {
    uint8_t id[8];
    store_u32(id, object);
    store_u32(id + 4, item);
    int slot = find_running_script_index(id);
    if (slot < 0) return false;
    return get_event_entry_pc(get_code_image(running_slot(uint32_t(slot)).code_index), event) != 0;
  }
  void set_animation_override(uint32_t object, const uint8_t signature[16], uint32_t slot,
                              int32_t s) override {
    ::set_animation_override(object, signature, slot, s);
  }
  void notify_avatar_unsits(uint32_t object, const uint8_t key[16]) override {
    ::notify_avatar_unsits(object, key);
  }
  void notify_member_rank_changed(uint32_t domain, const uint8_t key[16]) override {
    notify_member_sessions(domain, key);
  }
  void send_blockings_to_user(const uint8_t key[16]) override { ::send_blockings_to_user(key); }

  void host_texts(char ipv4[256], char ipv6[256]) override {
    std::memcpy(ipv4, own_ipv4_address_text, 256);
    std::memcpy(ipv6, own_ipv6_address_text, 256);
  }
  bool server_address(int family, const uint8_t kerova[8], char host[256],
                      uint16_t& port) override {
    uint8_t row[server_url2_table::row_size] = {};
    if (!find_server_url_by_id(row, family, kerova)) return false;
    std::memcpy(host, row + server_url2_table::host.offset, 256);
    port = load_u16(row + server_url2_table::port.offset);
    return true;
  }
  void add_teleport_invite(const script_session_position& at, int32_t code) override {
    if (!add_invitation(uint32_t(code), at.x, at.z, at.y, uint16_t(at.heading), 3600))
      trace_printf("warning: invitation table full, code %d not kept\n", code);
  }
  int64_t random_in_range(int64_t low, int64_t high) override {
    return ::random_in_range(low, high);
  }

  void register_app(uint32_t object, const uint8_t user[16], const uint8_t friends[320],
                    uint32_t status, const uint8_t name[32]) override {
    for (const auto& server : home_servers(user)) {
      std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE> m{};
      std::memcpy(m.data(), server.data(), 8);
      std::memcpy(m.data() + 12, user, 16);
      if (status == 0) {
        store_u32(m.data() + 8, 10);
      } else {
        store_u32(m.data() + 8, 2);
        std::memcpy(m.data() + 28, name, 32);
        store_u16(m.data() + 60, 164);
        store_u32(m.data() + 62, object);
        store_u32(m.data() + 66, status);
        std::memcpy(m.data() + 70, friends, 320);
      }
      (void)post_interkerova_message_record(m);
    }
  }
  void query_app(uint32_t object, const uint8_t user[16], const uint8_t name[32]) override {
    std::vector<std::array<uint8_t, 8>> servers = home_servers(user);
    app_table_entry* slot = nullptr;
    for (auto& e : app_table)
      if (e.start == 0 && slot == nullptr) slot = &e;
    if (slot == nullptr) {
      app_table_entry none{};
      none.object_id = object;
      std::memcpy(none.user, user, 16);
      std::memcpy(none.name, name, 32);
      answer_query(none);
      return;
    }
    *slot = app_table_entry{};
    slot->start = clock_read_stamp();
    slot->kind = APP_ENTRY_QUERY;
    slot->object_id = object;
    std::memcpy(slot->user, user, 16);
    std::memcpy(slot->name, name, 32);
    slot->request = ++app_query_counter;
    slot->outstanding = uint32_t(servers.size());
    app_table_count++;
    for (const auto& server : servers) {
      std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE> m{};
      std::memcpy(m.data(), server.data(), 8);
      store_u32(m.data() + 8, 3);
      std::memcpy(m.data() + 12, user, 16);
      std::memcpy(m.data() + 28, name, 32);
      store_u16(m.data() + 60, 2);
      store_u32(m.data() + 62, slot->request);
      (void)post_interkerova_message_record(m);
    }
  }
  int rezz_object(std::span<const uint8_t> container, uint32_t parent, const uint8_t owner[16],
                  uint64_t rotation, const uint32_t position[3], uint32_t& new_id) override {
    return rezz_object_for_script(container, parent, owner, rotation, position, new_id);
  }
  int clone_object(uint32_t id, bool active, uint32_t& new_id) override {
    return clone_object_for_script(id, active, new_id);
  }
  bool blocking_key_code(uint32_t& code) override {
    std::string text;
    if (read_setting(settings_keys::server_blocking_key, text) < 0 || text.empty()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != 0 || v > 0xFFFFFFFFul) return false;
    code = uint32_t(v);
    return true;
  }
  int transfer_money(std::span<uint8_t, srv_trans_table::row_size> record) override {
    return ::transfer_money(record);
  }

  bool session_drives_vehicle(int32_t s) override {
    checked_lock g(position_table_lock);
    return ::session_drives_vehicle(s);
  }
  void start_session_vehicle(int32_t s) override { start_session_driving(s); }
  void stop_session_vehicle(int32_t s) override { ::stop_session_vehicle(s); }
  void set_object_vehicle_state(uint32_t object, bool on) override {
    ::set_object_vehicle_state(on, object);
  }
  bool load_ray_cast_area(const script_ray& ray, uint32_t tick) override {
    return ::load_ray_cast_area(ray, tick);
  }
  void cast_ray_on_objects(const script_ray& ray, script_ray_hit& hit) override {
    ::cast_ray_on_objects(ray, hit);
  }

 private:
  // The user's home servers from RHS; this server alone without a record.
  std::vector<std::array<uint8_t, 8>> home_servers(const uint8_t user[16]) {
    std::vector<std::array<uint8_t, 8>> out;
    row_of<rhs_table::layout> row{};
    std::memcpy(row + rhs_table::user, user, rhs_table::user.size);
    if (db_found(db_retrieve(row, db_equal, "user"), "home_servers() : db_retrieve(RHS)")) {
      for (int i = 0; i < 4; ++i) {
        std::array<uint8_t, 8> id;
        std::memcpy(id.data(), row + rhs_table::home_servers + 8 * i, 8);
        if (std::any_of(id.begin(), id.end(), [](uint8_t b) { return b != 0; })) out.push_back(id);
      }
      return out;
    }
    std::array<uint8_t, 8> own;
    std::memcpy(own.data(), script_world().kerova_id, 8);
    out.push_back(own);
    return out;
  }
};

server_script_port port;

}  // namespace

void fill_world_access_services(script_world_services& w) {
  bind_world_builtins();
  w.port = &port;
  w.current_object_owner = [](void*, uint8_t key[16]) {
    std::memset(key, 0, 16);
    const script_run_context& c = current_run_context();
    if (c.object_id >= worn_attachment_first) {
      int32_t s = attachment_id_session(c.object_id);
      if (session_is_logged_in(s)) std::memcpy(key, session_records[s].user_signature, 16);
      return;
    }
    row_of<object4_table::layout> row{};
    object4_table::set_id(row, c.object_id);
    if (db_found(db_retrieve(row, db_equal, "id"), "current_object_owner() : db_retrieve(OBJECT4)"))
      std::memcpy(key, row + object4_table::owner, object4_table::owner.size);
  };
  w.current_object_area = [](void*, uint8_t area[2]) {
    area[0] = area[1] = 0;
    const script_run_context& c = current_run_context();
    if (c.object_id >= worn_attachment_first) {
      uint8_t p[16];
      get_session_position(p, attachment_id_session(c.object_id));
      area[0] = uint8_t(load_u32(p) >> 24);
      area[1] = uint8_t(load_u32(p + 4) >> 24);
      return;
    }
    row_of<object4_table::layout> row{};
    object4_table::set_id(row, c.object_id);
    if (db_found(db_retrieve(row, db_equal, "id"),
                 "current_object_area() : db_retrieve(OBJECT4)")) {
      area[0] = object4_table::x_of(row);
      area[1] = object4_table::y_of(row);
    }
  };
  w.session_area = [](void*, int s, uint8_t area[2]) {
    uint8_t p[16];
    get_session_position(p, s);
    area[0] = uint8_t(load_u32(p) >> 24);
    area[1] = uint8_t(load_u32(p + 4) >> 24);
  };
  w.area_domain = [](void*, const uint8_t area[2]) { return get_area_domain(area[0], area[1]); };
  w.member_rank = [](void*, uint32_t domain, const uint8_t key[16]) {
    return int(get_member_rank(key, domain));
  };
}

int32_t session_arm_power(int32_t session) { return seat_details[session].arm_power; }

void release_scripts_waiting_for_wearer(int32_t session) {
  uint16_t avatar = port.session_avatar_nr(session);
  {
    checked_lock g(appearance_lock);
    avatar_appearance_records[session].bytes[appearance_worn_list_asked] = 0;
  }
  db_transaction t;
  t.begin_or_stop(server_database, "release_scripts_waiting_for_wearer()");
  for (;;) {
    row_of<pausedt_table::layout> p{};
    pausedt_table::set_ava(p, avatar);
    if (!db_found(db_retrieve(p, db_greater_or_equal, "ai"),
                  "release_scripts_waiting_for_wearer() : db_retrieve()") ||
        pausedt_table::ava_of(p) != avatar)
      break;
    unpark_script(p);
    db_expect(db_delete(p, "ai"), "release_scripts_waiting_for_wearer() : db_delete()");
  }
  t.commit_or_stop("release_scripts_waiting_for_wearer()");
}
