// Every built-in the compiler declares, called by a script in an event
// where it means something and its result checked, through the server's
// scheduler and world port on a scratch database. The list of
// declarations is the compiler's own: a declaration without a handler, or
// without a call among the cases here, fails the coverage test.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <set>

#include "core/settings.h"
#include "net/job_types.h"
#include "script/script_tcp.h"
#include "script/builtin_call.h"
#include "script/chess_games.h"
#include "script/compiler.h"
#include "script/instruction_set.h"
#include "script_world_builtins_fixture.h"
#include "server/script_slots.h"
#include "tests/script/pcode_disassembler.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/listeners2_table.h"
#include "tables/members2_table.h"
#include "tables/object4_table.h"
#include "tables/particle_table.h"
#include "tables/schema_server.h"
#include "server/positions.h"
#include "tests/world/ray_scene.h"
#include "world/appearance.h"
#include "world/near_far.h"
#include "world/world.h"
#include "world/stored_containers.h"

namespace {

namespace si = script_item;

class EveryBuiltin;

// The obsolete declarations ("$" names) cannot be written in a script:
// their cases are assembled. Constants follow the code.
struct assembled {
  std::vector<uint8_t> code;
  std::vector<std::pair<size_t, std::u16string>> strings;  // operand position, text

  assembled& op(std::initializer_list<uint8_t> bytes) {
    code.insert(code.end(), bytes);
    return *this;
  }
  assembled& global(uint16_t offset) {
    return op({P_LOAD_GLOBAL2, uint8_t(offset), uint8_t(offset >> 8)});
  }
  assembled& value(int32_t v) {
    uint32_t u = uint32_t(v);
    return op({P_CTE4, uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)});
  }
  assembled& set(uint16_t offset, int32_t v) { return value(v).global(offset).op({P_STORE_I4}); }
  assembled& text(std::u16string s) {
    code.push_back(P_LOAD_CONST);
    strings.push_back({code.size(), std::move(s)});
    code.push_back(0);
    code.push_back(0);
    return *this;
  }
  assembled& builtin(int index) {
    if (index < extended_builtin_first_index) return op({uint8_t(first_builtin_pcode + index)});
    int sub = index - extended_builtin_first_index;
    return op({P_EXTENDED_FUNCTION, uint8_t(sub), uint8_t(sub >> 8)});
  }

  // A START handler with 1024 bytes of globals.
  std::vector<uint8_t> image() const {
    std::vector<uint8_t> body = code;
    body.push_back(P_RETURN);
    const uint32_t code_at = 52;
    for (const auto& [at, s] : strings) {
      uint32_t offset = code_at + uint32_t(body.size());
      body[at] = uint8_t(offset);
      body[at + 1] = uint8_t(offset >> 8);
      body.push_back(uint8_t(s.size()));
      body.push_back(uint8_t(s.size() >> 8));
      for (char16_t c : s) {
        body.push_back(uint8_t(c));
        body.push_back(uint8_t(c >> 8));
      }
    }
    uint32_t size = (code_at + uint32_t(body.size()) + 15) / 16 * 16;
    std::vector<uint8_t> out(size, 0);
    // 16 int entries, 4 call entries, 16 address entries.
    const uint32_t words[12] = {1, size, 1024, 16 + 64 + 16, 64, 16, 80, 0, 16, 4, 16, 2};
    for (int i = 0; i < 12; ++i) store_u32(out.data() + 4 * i, words[i]);
    out[48] = uint8_t(code_at);
    std::copy(body.begin(), body.end(), out.begin() + code_at);
    return out;
  }
};

struct every_case {
  const char* name;
  std::string source;  // compiled, or empty for the assembled code
  std::function<assembled()> code;
  uint32_t event = SCRIPT_EVENT_TOUCH;
  std::vector<uint8_t> data = std::vector<uint8_t>(28, 0);
  uint32_t object = 100;
  uint8_t key = 0x41;
  std::function<void(EveryBuiltin&)> setup;
  std::function<void(EveryBuiltin&)> check;
  // A case whose call ends the script: the start of the report it leaves
  // (empty: no report is expected).
  const char* stops_with = nullptr;  // matched anywhere in the report
  bool deletes_its_object = false;   // the script goes with it
};

constexpr uint32_t worn_id = 0x80000000u | (4u << 8) | 2u;

class EveryBuiltin : public WorldBuiltins, public ::testing::WithParamInterface<int> {
 public:
  using WorldBuiltins::add;
  using WorldBuiltins::add_item;
  using WorldBuiltins::global;
  using WorldBuiltins::global_text;
  using WorldBuiltins::globals;
  using WorldBuiltins::jobs_of;
  using WorldBuiltins::log_in;
  using WorldBuiltins::object_row;
  using WorldBuiltins::place;
  using WorldBuiltins::put_user;
  using WorldBuiltins::queue;
  using WorldBuiltins::report;
  using WorldBuiltins::run_all;
  using WorldBuiltins::state;
  using WorldBuiltins::trace;
  using WorldBuiltins::user_row;
  using WorldBuiltins::write_object_row;
  using WorldBuiltins::write_user;

  void SetUp() override {
    reset_proximity_table();
    WorldBuiltins::SetUp();
  }
  void TearDown() override {
    ray_scene::drop_all_cached_areas();
    WorldBuiltins::TearDown();
    reset_proximity_table();
  }

  void add_image(uint32_t object, const std::vector<uint8_t>& image) {
    script_item_spec s;
    s.object_id = object;
    s.source = "event start() { }";
    install_script_item_image(s, image);
    std::vector<uint8_t> row = read_item_row(object, 1);
    std::vector<uint8_t> stored =
        retrieve_container(CONTAINER_BINARY, si::field(row.data(), si::image), 0);
    uint16_t weight = 0;
    ASSERT_GE(allocate_running_script(weight, nullptr, stored, row.data()), 0);
  }
  bool sent(uint32_t type) { return !jobs_of(type).empty(); }

  // Set by a case's setup: the event data to queue instead of the case's.
  std::optional<std::vector<uint8_t>> data;
  // A peer for the script's TCP connection, in a folder whose settings
  // allow it.
  std::unique_ptr<private_folder> folder;
  int listener = -1;
};

// Ann (0x41) is logged in on session 4, standing on the object's area.
void ann_near(EveryBuiltin& w) {
  w.put_user(0x41, u"Ann");
  w.log_in(4, 0x41);
  uint8_t p[16] = {};
  store_u32(p, world_x(3, 1000));
  store_u32(p + 4, world_x(4, 2000));
  store_u32(p + 8, 0x40000);
  set_arrival_position(p, 4);
  w.place(4, world_x(3, 1000), world_x(4, 2000), 0x40000, 0x4000);
}

// The worn object of case 'worn': Ann wears it in slot 2.
void ann_wears(EveryBuiltin& w) {
  ann_near(w);
  uint8_t* slot = avatar_appearance_records[4].bytes + APPEARANCE_WORN_ATTACHMENTS + 2 * 208;
  slot[0] = 1;
  slot[1] = 0x77;
  std::memcpy(slot + 17, "hat", 3);
}

// Domain 7 owns area (3, 4) where the object stands; the owner (0xAA)
// ranks 3 in it.
void domain_here(EveryBuiltin&) {
  uint8_t q[area_quotas_table::row_size] = {};
  q[0] = 3;
  q[1] = 4;
  store_u32(q + 2, 7);
  q[10] = 1;
  ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], q), 0);
  uint8_t d[domain5_table::row_size] = {};
  store_u32(d, 7);
  ASSERT_EQ(db_insert(server_tables[server_row::DOMAIN5], d), 0);
  uint8_t m[members2_table::row_size] = {};
  store_u32(m, 7);
  m[4] = 0xAA;
  m[20] = 3;
  store_u32(m + 21, 1);
  ASSERT_EQ(db_insert(server_tables[server_row::MEMBERS2], m), 0);
}

int8_t rank_in_7(uint8_t k0) {
  std::vector<uint8_t> m(members2_table::row_size, 0);
  store_u32(m.data(), 7);
  m[4] = k0;
  if (db_retrieve(server_tables[server_row::MEMBERS2], m, db_equal, "primary") != 0) return -100;
  return int8_t(m[20]);
}

// A version-2 animation container: duration at 4, loop flag at 13.
std::vector<uint8_t> animation(uint32_t duration, bool loop) {
  std::vector<uint8_t> c(31, 0);
  store_u32(c.data(), 2);
  store_u32(c.data() + 4, duration);
  c[13] = loop;
  return c;
}

void give_meshes(uint32_t id, uint32_t n) {
  uint8_t page0[object_record_size];
  ASSERT_TRUE(read_object_page(id, 0, page0));
  object4_table::set_mesh_count(page0, uint8_t(n));
  mesh_table meshes;
  for (uint32_t i = 0; i < n; ++i) meshes.at(i)[mesh_record::options + 11] = 1;
  write_meshes(page0, meshes);
  ASSERT_EQ(db_update(server_tables[server_row::OBJECT4], page0, "id"), 0);
}

void owner_rank(uint8_t rank) {
  uint8_t m[members2_table::row_size] = {};
  store_u32(m, 7);
  m[4] = 0xAA;
  ASSERT_EQ(db_retrieve(server_tables[server_row::MEMBERS2], m, db_equal, "primary"), 0);
  m[20] = rank;
  ASSERT_EQ(db_update(server_tables[server_row::MEMBERS2], m, "primary"), 0);
}

// An object container "chair" with one active mesh.
std::vector<uint8_t> chair() {
  std::vector<uint8_t> c(2640, 0);
  uint8_t* attributes = c.data() + 22;
  store_u16(attributes, 500);
  std::memcpy(attributes + 2, "chair", 5);
  c[143] = 1;
  c[144 + 30 + 11] = 1;
  return c;
}

void loaded(int32_t s) { avatar_appearance_records[s].bytes[APPEARANCE_FLAGS + 1] = 1; }

int index_of(std::u16string_view name) {
  for (int i = 0; i < builtin_declaration_count; ++i)
    if (name == builtin_declarations[i].name) return i;
  ADD_FAILURE() << "no declaration";
  return 0;
}

// Ann's key at offset 0 of the globals.
assembled with_ann_key() {
  assembled a;
  a.set(0, 0x41);
  return a;
}

// The particle fields of the old layouts: mesh 1, 10 particles, a life.
assembled old_particles(uint16_t head, uint16_t life) {
  assembled a;
  a.set(256 + head, 1).set(256 + head + 4, 10).set(256 + life, 100).set(256 + life + 4, 300);
  a.global(256);
  return a;
}

bool emits(uint32_t id) {
  uint8_t page0[object_record_size];
  if (!read_object_page(id, 0, page0)) return false;
  mesh_table t;
  load_object_meshes(t, page0);
  return !signature_is_zero(t.at(0) + mesh_record::particle);
}

const every_case cases[] = {
    // ---- text, numbers, dates, timers ----
    {.name = "text", .source = R"S(
string(40) s;
event touch() {
  s = "ab"; s = s + "cd"; assert(s == "abcd");
  assert(itos(-5, 4, "0") == "-005"); assert(ftos(1.5, 0, 2) == "1.50"); assert(btos(true, 6) == "true  ");
  assert(stob(" TRUE ")); assert(stoi(" -12 ") == -12); assert(stof("2.5") == 2.5);
  assert(itof(3) == 3.0); assert(ftoi(-2.9) == -2); assert(len("abc") == 3);
  assert(chr(65, 66) == "AB"); assert(asc("AB", 2) == 66); assert(left("abc", 2) == "ab");
  assert(right("abc", 2) == "bc"); assert(mid("abcd", 2, 2) == "bc"); assert(pos("abcabc", "ca") == 3);
  assert(dup("ab", 3) == "ababab"); assert(upper("aé") == "AE"); assert(lower("ÉÖ") == "eo");
  assert(trim("  a b  ") == "a b"); assert(ltrim("  a ") == "a "); assert(rtrim(" a  ") == " a");
  s = resolve_icons("x :)"); assert(len(s) == 4); assert(asc(s, 3) == 0); assert(asc(s, 4) == 0);
})S"},
    {.name = "numbers", .source = R"S(
event touch() {
  int r; float f;
  assert(abs(-7) == 7); assert(min(4, 2, 9) == 2); assert(max(4, 2, 9) == 9);
  r = rnd(5, 7); assert(r >= 5 && r <= 7); f = frnd(); assert(f >= 0.0 && f < 1.0);
  assert(fabs(-1.5) == 1.5); assert(fabs(sin(90.0) - 1.0) < 0.0001); assert(fabs(cos(180.0) + 1.0) < 0.0001);
  assert(sqrt(9.0) == 3.0); assert(trunc(-1.5) == -2.0); assert(round(2.5) == 2.0);
  assert(fmin(1.5, -2.0) == -2.0); assert(fmax(1.5, -2.0) == 1.5); assert(fabs(atan2(1.0, 1.0) - 45.0) < 0.001);
})S"},
    {.name = "dates", .source = R"S(
event touch() {
  date_time d, e; d = now(); assert(d.year >= 2024 && d.month >= 1 && d.msec >= 0);
  d.year = 2023; d.month = 12; d.day = 31; d.hour = 23; d.min = 59; d.sec = 59; d.msec = 5;
  e = add_seconds(d, 1); assert(e.year == 2024 && e.month == 1 && e.day == 1 && e.hour == 0 && e.msec == 5);
  d.year = 1901; d.month = 1; d.day = 1; assert(weekday(d) == 2);
  d.year = 1904; d.month = 3; d.day = 1; assert(nb_days_since_1901(d) == 1155);
})S"},
    {.name = "timer",
     .source = "event touch() { start_timer(3, 10.0); }",
     .check =
         [](EveryBuiltin&) {
           auto timers = script_timers_of(100, 1);
           ASSERT_EQ(timers.size(), 1u);
           EXPECT_EQ(timers[0].second, 3u);
         }},
    {.name = "machine",
     .source = R"S(
int udp, tcp; space box;
event touch() {
  key a, b; pid me; clear a; clear b; b[2] = 1;
  assert(same_key(a, a)); assert(!same_key(a, b)); assert(is_null_key(a)); assert(!is_null_key(b));
  assert(!is_worn()); me = get_kerova_id(); assert(same_pid(me, me));
  udp = server_udp_port(); tcp = server_tcp_port();
  block_avatar(a, 1, box);
})S",
     .check =
         [](EveryBuiltin& w) {
           EXPECT_GT(w.global(0), 0);
           EXPECT_EQ(w.global(4), w.global(0) == 13000 ? 80 : w.global(0));
         }},
    {.name = "delete_object",
     .source = "int r; event touch() { r = 1; delete_object(); r = 2; }",
     .check =
         [](EveryBuiltin& w) {
           std::vector<uint8_t> row = w.object_row(100);
           ASSERT_FALSE(row.empty());
           EXPECT_EQ(row[2], 0) << "page 0 is the deletion marker";
         },
     .deletes_its_object = true},
    // ---- the run's own context ----
    {.name = "touch",
     .source = R"S(
event touch() {
  key k; world_position p; vector v;
  k = touched_avatar(); assert(k[0] == 0x41); assert(touched_mesh_nr() == 3);
  p = touched_world_position(); assert(p.x == 0x03000100 && p.y == 0x04000200 && p.z == 7);
  v = touched_mesh_position(); assert(v.x == 1.5 && v.y == 3.0 && v.z == -0.25);
  assert(object_id() == 100); assert(parent_object_id() == -1);
  assert(area_time_offset() == 13 * 86400 / 256);
})S",
     .data = i32s({2, 0x03000100, 7, 0x04000200, 1500, -250, 3000})},
    {.name = "click_avatar",
     .source = R"S(
event click_avatar() { key a, b; a = clicking_avatar(); b = clicked_avatar(); assert(a[0] == 0x41 && b[0] == 0x42); })S",
     .event = SCRIPT_EVENT_CLICK_AVATAR,
     .data = key_of(0x42)},
    {.name = "collision",
     .source = R"S(
event collision() {
  key a; vector n; a = collision_avatar(); assert(a[0] == 0x41); assert(collision_mesh_nr() == 2);
  n = collision_normal(); assert(n.x == 0.5 && n.y == -1.0 && n.z == 0.25);
})S",
     .event = SCRIPT_EVENT_COLLISION,
     .data = i32s({100}) + std::vector<uint8_t>{1} + f32s({0.5f, 0.25f, -1.0f})},
    {.name = "collision_vehicle",
     .source = R"S(
event collision_vehicle_object() { key a; a = collision_avatar(); assert(a[0] == 0x41);
  assert(collision_force() == 3.5); assert(collision_object_id() == 321); })S",
     .event = SCRIPT_EVENT_COLLISION_VEHICLE_OBJECT,
     .data = f32s({3.5f}) + i32s({321})},
    {.name = "message",
     .source = R"S(
event message_received(int id, string m) { key o; o = sender_object_owner(); assert(o[0] == 0x55 && id == 77); })S",
     .event = SCRIPT_EVENT_MESSAGE_RECEIVED,
     .data = i32s({77}) + std::vector<uint8_t>(2070 - 20, 0) + key_of(0x55)},
    // ---- objects, domains and areas ----
    {.name = "objects",
     .source = R"S(
event touch() {
  world_position p; vector r; key o; int n = 0;
  p = object_world_position(100); assert(p.x >> 24 == 3 && p.y >> 24 == 4);
  r = object_rotation(100); assert(fabs(r.x) + fabs(r.y) + fabs(r.z) < 0.01);
  assert(object_name() == "box"); o = object_owner(); assert(o[0] == 0xAA);
  assert(object_owner_date() == "20140101"); assert(object_access() == 0x0F00);
  assert(object_nb_meshes() == 2); assert(object_weight(100) == 300);
  assert(next_object_of_area(3, 4, ref n) == 100); assert(n > 0);
  assert(domain_name() == ""); assert(domain_id() == 0); assert(!domain_adult());
  assert(area_weight_limit(3, 4) == 9000); assert(area_weight_allocated(3, 4) == 300);
  assert(area_weight_available(3, 4) == 8700); assert(area_type(3, 4) == 0);
  set_object_name("lamp"); assert(object_name() == "lamp");
})S",
     .setup =
         [](EveryBuiltin& w) {
           std::vector<uint8_t> own = w.object_row(100);
           store_u16(own.data() + 118, 300);
           store_u16(own.data() + 206, 0x0F00);
           own[248] = 2;
           w.write_object_row(own);
         }},
    // ---- avatars ----
    {.name = "avatars",
     .source = R"S(
event touch() {
  key a, none, k; world_position p; int n = 0; a = touched_avatar(); clear none; none[0] = 0x77;
  assert(avatar_online(a)); assert(!avatar_online(none)); assert(avatar_name(a) == "Ann");
  assert(avatar_rank(a) == 0); assert(!has_rank(a)); assert(avatar_gender(a) == 0);
  p = avatar_world_position(a); assert(p.x == 3 * 16777216 + 256 * 1000);
  assert(avatar_z_rotation(a) == 90); assert(avatar_experience(none) == -1);
  assert(avatar_timezone(a) == 0); assert(avatar_title(a) == ""); assert(avatar_language(none) == -1);
  assert(avatar_adult(none) == -1); assert(avatars_online_count() == 1);
  k = avatar_key("Ann"); assert(same_key(k, a));
  k = next_avatar(ref n); assert(same_key(k, a)); assert(n == 5);
})S",
     .setup = ann_near},
    {.name = "avatar_control",
     .source = R"S(
int pushed; vector v, r;
event touch() {
  key a; world_position p; sitter st; a = touched_avatar();
  p = avatar_world_position(a); p.x += 256 * 500; set_avatar_world_position_and_angle(a, p, 90);
  set_avatar_rank(a, 2); assert(avatar_rank(a) == 2); assert(has_rank(a));
  assert(sit(1, v, r, a)); assert(is_sitting(a)); set_camera_stability(2, a); unsit(a);
  assert(!is_sitting(a)); assert(!get_sitter(out st));
  v.z = 5.0; pushed = apply_impulse(a, v);
})S",
     .setup =
         [](EveryBuiltin& w) {
           ann_near(w);
           domain_here(w);
           give_meshes(100, 1);
         },
     .check =
         [](EveryBuiltin& w) {
           EXPECT_TRUE(w.sent(EVENT_TYPE_TELEPORT));
           EXPECT_EQ(rank_in_7(0x41), 2);
           EXPECT_TRUE(w.sent(EVENT_TYPE_SIT));
           EXPECT_TRUE(w.sent(EVENT_TYPE_UNSIT));
           EXPECT_EQ(w.global(0), 0);
           EXPECT_TRUE(w.sent(EVENT_TYPE_PUSH_AVATAR));
           EXPECT_TRUE(w.sent(EVENT_TYPE_SET_CAMERA_STABILITY));
         }},
    {.name = "chat",
     .source = R"S(
event touch() {
  key a; a = touched_avatar(); say("hello"); say_to(a, "psst"); display_menu(a, "a|", "b");
  send_message(100, "ping"); broadcast_message("script1", "all");
  set_listen_range(12.5); set_listen_filter("hi*");
}
event listen(key k, string s) { }
event message_received(int id, string m) { })S",
     .setup = ann_near,
     .check =
         [](EveryBuiltin& w) {
           EXPECT_EQ(w.jobs_of(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT).size(), 2u);
           EXPECT_TRUE(w.sent(EVENT_TYPE_DISPLAY_MENU));
           // Both messages were delivered and handled.
           auto q = queued_events(100, 1);
           EXPECT_TRUE(q.empty());
           uint8_t row[listeners2_table::row_size] = {};
           listeners2_table::set_id(row, 100);
           listeners2_table::set_item(row, 1);
           ASSERT_EQ(db_retrieve(server_tables[server_row::LISTENERS2], row, db_equal, "pid"), 0);
           EXPECT_EQ(load_f32(row + 14), 12.5f);
           EXPECT_EQ(load_u16(row + 18), u'h');
         }},
    {.name = "kerova_messages",
     .source = R"S(
int n;
event touch() { pid me; me = get_kerova_id(); send_message_to_kerova(me, 100, "to me");
  broadcast_message_to_kerova(me, "script1", "all of me"); }
event kerova_message_received(pid k, int id, string m) { n++; assert(id == 100); })S",
     .check =
         [](EveryBuiltin& w) {
           w.run_all();
           EXPECT_EQ(w.global(0), 2);
         }},
    // ---- moves ----
    {.name = "moves",
     .source = R"S(
int queued, end2; float rest; vector v;
event touch() {
  world_position p; p = object_world_position(100);
  begin_move(); move_job(); job_duration(2000); v.z = 90.0; set_object_rotation(100, v); end_move();
  begin_move(); move_job(true, false, 0); job_duration(1000); p.x += 256 * 100; assert(set_object_world_position(100, p) == 0);
  end2 = end_move2();
  queued = nb_queued_moves(); rest = rest_move_duration(); stop_move();
  assert(nb_queued_moves() == 0);
})S",
     .setup = ann_near,
     .check =
         [](EveryBuiltin& w) {
           EXPECT_GE(w.global(0), 2);
           EXPECT_EQ(w.global(4), 0);
           EXPECT_GT(std::bit_cast<float>(w.global(8)), 1.9f);
         }},
    // ---- meshes and particles ----
    {.name = "meshes",
     .source = R"S(
particule_parameters pp; vector v;
event touch() {
  v.x = 0.5;
  set_mesh_active(1, false); set_mesh_position(1, v); set_mesh_rotation(1, v); set_mesh_color(1, 255);
  set_mesh_uv(1, 1, 0.5, 0.5); set_mesh_transparency(1, 0.5); set_mesh_light(1, 255, 1.0, 5.0);
  set_mesh_glow(1, 65280); set_mesh_lightning(1, true, false); set_mesh_texture(1, "wall");
  pp.mesh_nr = 1; pp.nb_particles = 10; pp.life[0].durations[0] = 100; pp.life[0].durations[1] = 300;
  generate_particles(pp);
})S",
     .setup =
         [](EveryBuiltin& w) {
           give_meshes(100, 2);
           w.add_item(100, 10, 1, "wall", {7, 7});
         },
     .check =
         [](EveryBuiltin& w) {
           uint8_t page0[object_record_size];
           ASSERT_TRUE(read_object_page(100, 0, page0));
           mesh_table t;
           load_object_meshes(t, page0);
           EXPECT_EQ(t.at(0)[mesh_record::options + 11], 0) << "inactive";
           EXPECT_EQ(t.at(0)[mesh_record::options + 12], 255) << "red";
           EXPECT_EQ(t.at(1)[mesh_record::options + 11], 1) << "the other mesh keeps its state";
           EXPECT_FALSE(signature_is_zero(t.at(0) + mesh_record::particle)) << "emitting";
         }},
    // ---- animations and wearing ----
    {.name = "animations",
     .source = R"S(
event touch() {
  key a; a = touched_avatar(); start_animation("wave", a); assert(is_animation_active("wave", a));
  stop_animation("wave", a); assert(!is_animation_active("wave", a));
  object_start_animation("wave"); assert(object_is_animation_active("wave"));
  object_stop_animation("wave"); assert(!object_is_animation_active("wave"));
})S",
     .setup =
         [](EveryBuiltin& w) {
           ann_near(w);
           w.add_item(100, 10, 7, "wave", animation(2000, true));
         },
     .check =
         [](EveryBuiltin& w) { EXPECT_EQ(w.jobs_of(EVENT_TYPE_START_STOP_ANIMATION).size(), 2u); }},
    {.name = "wear",
     .source = R"S(
string(32) worn;
event touch() {
  key a; int n = 0; a = touched_avatar();
  wear_texture(a, "wall", true); wear_shape(a, "body"); wear_override_animation(a, 307, "dance");
  wear_object(a, "chair"); unwear_texture(a, "wall", 2, 3); unwear_shape(a, "body");
  worn = next_worn_object(a, ref n); assert(worn == "hat" && n == 3); unwear_object(a, "hat");
})S",
     .setup =
         [](EveryBuiltin& w) {
           ann_wears(w);
           loaded(4);
           w.add_item(100, 10, 1, "wall", {1});
           w.add_item(100, 11, 9, "body", {2});
           w.add_item(100, 12, 7, "dance", animation(1000, true));
           w.add_item(100, 13, 2, "chair", chair());
         },
     .check =
         [](EveryBuiltin& w) {
           EXPECT_EQ(w.jobs_of(EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY).size(), 3u);
           EXPECT_EQ(w.jobs_of(6500932).size(), 1u) << "the object to wear";
           EXPECT_EQ(w.jobs_of(6950350).size(), 2u) << "the texture and the shape off";
           EXPECT_EQ(w.jobs_of(EVENT_TYPE_UNWEAR_OBJECT).size(), 1u);
         }},
    // ---- a worn object ----
    {.name = "worn",
     .source = R"S(
int code; blocking_parameters bp; key none; key friends[20];
event touch() {
  key a; a = touched_avatar(); assert(is_worn()); assert(object_id() == 0x80000402);
  camera_focus_check(a, 3); code = new_teleport_invite_code(); set_arm_power(50); set_arm_range(3.0);
  override_animation(2, "dance"); block_worn_object(bp);
  save_data_to_inventory("k", "value"); load_data_from_inventory("", 1);
  register_app("chat", 1, friends); query_app("chat", a);
  assert(object_name() == "hat");
})S",
     .object = worn_id,
     .setup =
         [](EveryBuiltin& w) {
           ann_wears(w);
           loaded(4);
           w.add_item(worn_id, 10, 7, "dance", animation(1000, true));
         },
     .check =
         [](EveryBuiltin& w) {
           EXPECT_TRUE(w.sent(EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK));
           EXPECT_NE(w.global(0, worn_id), 0);
           EXPECT_TRUE(w.sent(EVENT_TYPE_ARM_RANGE));
           EXPECT_TRUE(w.sent(EVENT_TYPE_BLOCK_WORN_ATTACHMENT));
           EXPECT_TRUE(w.sent(EVENT_TYPE_SAVE_DATA_IN_INVENTORY));
           EXPECT_TRUE(w.sent(EVENT_TYPE_LOAD_DATA_FROM_INVENTORY));
         }},
    // ---- storage, data lines and items ----
    {.name = "storage",
     .source = R"S(
event touch() {
  store("b", "two"); store("a", "one"); assert(fetch("a") == "one"); assert(navigate("", 1) == "a");
  assert(navigate("a", 1) == "b"); assert(count_lines("data") == 2); assert(read_line("data", 2) == "b");
})S",
     .setup = [](EveryBuiltin& w) { w.add_item(100, 10, 4, "data", utf16_bytes(u"a\r\nb\n")); }},
    {.name = "items",
     .source = R"S(
int rezzed, absolute, cloned; string(8) img; vector v;
event touch() {
  world_position p;
  assert(item_name("") == "bell"); assert(item_name("bell", 1) == "chair");
  assert(item_type("bell") == "WAV"); img = image("wall"); assert(len(img) == 8);
  give_inventory("wall");
  v.x = 1.0; rezzed = rezz_object_relative("chair", v);
  p = object_world_position(100); absolute = rezz_object_absolute("chair", p, v);
  cloned = clone_object(true);
})S",
     .setup =
         [](EveryBuiltin& w) {
           ann_near(w);
           domain_here(w);
           w.add_item(100, 10, 12, "bell", {9, 9});
           w.add_item(100, 11, 2, "chair", chair());
           w.add_item(100, 12, 1, "wall", {7, 7, 7});
           uint8_t q[area_quotas_table::row_size] = {};
           q[0] = 3;
           q[1] = 4;
           ASSERT_EQ(db_retrieve(server_tables[server_row::AREA_QUOTAS], q, db_equal, "area"), 0);
           store_u32(q + area_quotas_table::quota_limit.offset, 100000);
           ASSERT_EQ(db_update(server_tables[server_row::AREA_QUOTAS], q, "area"), 0);
         },
     .check =
         [](EveryBuiltin& w) {
           EXPECT_TRUE(w.sent(EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY));
           for (uint32_t g : {0u, 4u, 8u}) {
             int32_t id = w.global(g);
             ASSERT_GT(id, 0) << g;
             EXPECT_NE(id, 100) << g;
             std::vector<uint8_t> row = w.object_row(uint32_t(id));
             ASSERT_FALSE(row.empty()) << g;
             EXPECT_EQ(load_u32(row.data() + 106), 100u) << "the parent";
           }
         }},
    // ---- blocking, sounds and media ----
    {.name = "blocking",
     .source = R"S(
space box; key none;
event touch() {
  key a, k; a = touched_avatar(); box.min.x = -2.0; box.min.y = -2.0; box.min.z = -2.0;
  box.max.x = 2.0; box.max.y = 2.0; box.max.z = 2.0;
  block_avatar_options(a, 5, box); assert(avatar_block_options(a) == 5);
  k = next_avatar_blocked(none); assert(same_key(k, a));
})S",
     .setup = ann_near,
     .check = [](EveryBuiltin& w) { EXPECT_TRUE(w.sent(EVENT_TYPE_BLOCKINGS)); }},
    {.name = "sounds_media",
     .source = R"S(
event touch() {
  key a; a = touched_avatar(); play_sound("bell"); start_ambiant_sound("bell", 0.5, 10.0); stop_ambiant_sound();
  media_play(a, "http://example.org/a.mp4"); media_pause(a, true); media_seek(a, 2, 1.5); media_volume(a, 0.25);
})S",
     .setup =
         [](EveryBuiltin& w) {
           ann_near(w);
           w.add_item(100, 10, 12, "bell", {1, 2, 3, 4});
         },
     .check =
         [](EveryBuiltin& w) {
           EXPECT_FALSE(w.jobs_of(EVENT_TYPE_PLAY_SOUND).empty());
           std::vector<uint8_t> row = w.object_row(100);
           EXPECT_TRUE(signature_is_zero(row.data() + 79)) << "the ambient sound stopped";
           EXPECT_EQ(w.jobs_of(EVENT_TYPE_MEDIA_PLAY).size(), 1u);
           EXPECT_EQ(w.jobs_of(EVENT_TYPE_MEDIA_ACTION).size(), 3u);
         }},
    // ---- server information and teleports ----
    {.name = "server",
     .source = R"S(
event touch() {
  key a; pid k; string(256) name; a = touched_avatar(); name = server_name(); assert(len(name) > 0);
  name = server_ipv4(); name = server_ipv6();
  teleport_to_kerova(a, "kerova://example.org/domain1"); k = get_kerova_id(); teleport_to_kerova2(a, k);
})S",
     .setup = ann_near,
     .check =
         [](EveryBuiltin& w) { EXPECT_GE(w.jobs_of(EVENT_TYPE_TELEPORT_TO_KEROVA).size(), 1u); }},
    // ---- money ----
    {.name = "money",
     .source = R"S(
event touch() {
  key a, none; a = touched_avatar(); clear none; none[0] = 0x77;
  assert(money_balance(none) == ""); assert(len(money_balance(a)) > 0);
  assert(give_activity_money(a) == 0); assert(give_money(a, 5, "x") == -6);
  ask_money_payment(a, 5, "x"); show_money_dialog(a); assert(area_bonus(5) == -3);
})S",
     .setup = ann_near,
     .check =
         [](EveryBuiltin& w) {
           EXPECT_TRUE(w.sent(EVENT_TYPE_ASK_PAY));
           EXPECT_TRUE(w.sent(EVENT_TYPE_SHOW_MONEY_DIALOG));
         }},
    // ---- games ----
    {.name = "games",
     .source = R"S(
int nearest; string(100) solution; string(81) grid, answer; string(300) board; string(60) message;
string(20) moves; string(5) move; int mtype, info; int numbers[6];
event touch() {
  numbers[0] = 1; numbers[1] = 2; numbers[2] = 3; numbers[3] = 4; numbers[4] = 5; numbers[5] = 6;
  compte_est_bon(numbers, 21, out nearest, out solution); assert(nearest == 21);
  sudoku(out grid, out answer, 30); assert(len(grid) == 81 && len(answer) == 81);
  board = chess_reset(); assert(len(board) == 224); assert(chess_status() == 0);
  assert(chess_play("e2e4", out message, out moves, out mtype, out info) == 0);
  assert(chess_compute(2, out move) >= 0);
})S",
     .check =
         [](EveryBuiltin&) {
           // The search runs on its own thread: the game goes once it ends.
           wait_for_chess_searches();
           remove_chess_game(100);
           EXPECT_EQ(running_chess_searches(), 0);
         }},
    // ---- script TCP ----
    {.name = "tcp",
     .source = R"S(
event timer(int port) { tcp_open("127.0.0.1", port); tcp_send("x"); }
event touch() { tcp_close(); })S",
     .event = SCRIPT_EVENT_TIMER,
     .setup =
         [](EveryBuiltin& w) {
           w.folder = std::make_unique<private_folder>();
           std::ofstream("kerova_server.ini") << "[settings]\nscript_tcp_allow = 127.0.0.1\n";
           drop_settings_cache();
           w.listener = socket(AF_INET, SOCK_STREAM, 0);
           sockaddr_in a{};
           a.sin_family = AF_INET;
           a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
           ASSERT_EQ(bind(w.listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
           ASSERT_EQ(listen(w.listener, 1), 0);
           socklen_t n = sizeof a;
           getsockname(w.listener, reinterpret_cast<sockaddr*>(&a), &n);
           w.data = i32s({ntohs(a.sin_port)});
         },
     .check =
         [](EveryBuiltin& w) {
           // The line arrives framed (length, UTF-16); the close ends it.
           pollfd p{w.listener, POLLIN, 0};
           ASSERT_EQ(poll(&p, 1, 15000), 1);
           int peer = accept(w.listener, nullptr, nullptr);
           ASSERT_GE(peer, 0);
           std::vector<uint8_t> got;
           bool closed = false;
           auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
           while (!closed) {
             pollfd q{peer, POLLIN, 0};
             if (poll(&q, 1, 100) == 1) {
               uint8_t b[64];
               ssize_t r = read(peer, b, sizeof b);
               if (r <= 0) closed = true;
               if (r > 0) got.insert(got.end(), b, b + r);
               if (got.size() == 4 && r > 0) {
                 w.queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
                 w.run_all();
               }
             }
             ASSERT_LT(std::chrono::steady_clock::now(), end) << "no line or no close";
           }
           EXPECT_EQ(got, (std::vector<uint8_t>{1, 0, 'x', 0}));
           close(peer);
           close(w.listener);
           auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
           while (script_tcp_slots_busy() > 0 && std::chrono::steady_clock::now() < until)
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
           EXPECT_EQ(script_tcp_slots_busy(), 0);
           w.folder.reset();
           drop_settings_cache();
         }},
    // ---- weather ----
    {.name = "weather",
     .source = R"S(
weather w;
event touch() { get_weather(out w); w.fog = 5; set_weather(w); get_weather(out w); assert(w.fog == 5);
  earthquake(50, 5.0); })S",
     .setup =
         [](EveryBuiltin& w) {
           ann_near(w);
           domain_here(w);
           owner_rank(6);
         },
     .check = [](EveryBuiltin& w) { EXPECT_TRUE(w.sent(EVENT_TYPE_START_EARTHQUAKE)); }},
    // ---- vehicles and rays ----
    {.name = "vehicles",
     .source = R"S(
vehicle_parameters p; vector i, q;
event touch() {
  key a; a = touched_avatar(); p.active = true; p.mass = 1.0; p.dimensions[0] = 1.0; p.dimensions[1] = 1.0;
  p.dimensions[2] = 1.0; p.tyre_radius = 0.5; control_vehicle(p, a);
  i.z = 1.0; apply_impulse_to_vehicle(100, i, q);
})S",
     .setup =
         [](EveryBuiltin& w) {
           ann_near(w);
           session_records[4].sitting = 1;
           session_records[4].seat = 100;
         },
     .check =
         [](EveryBuiltin& w) {
           EXPECT_TRUE(w.sent(EVENT_TYPE_CONTROL_VEHICLE));
           EXPECT_TRUE(w.sent(EVENT_TYPE_PUSH_VEHICLE));
         }},
    {.name = "rays",
     .source = R"S(
ray_casting r; int hit;
event touch() { r.mask = 1; r.max_distance = 10.0; r.origin = object_world_position(100);
  r.origin.z += 256 * 50000; r.direction.z = 1.0; hit = 2; if (cast_ray(ref r)) hit = 1; else hit = 0; })S",
     .check = [](EveryBuiltin& w) { EXPECT_EQ(w.global(136), 0) << "nothing above the object"; }},
    // ---- the obsolete declarations, assembled ----
    {.name = "old_now",
     .code = [] { return assembled().global(0).builtin(index_of(u"$now")); },
     .event = SCRIPT_EVENT_START,
     .check =
         [](EveryBuiltin& w) {
           EXPECT_GE(w.global(0), 2024);
           EXPECT_GE(w.global(4), 1);
           EXPECT_LE(w.global(4), 12);
         }},
    {.name = "old_add_seconds",
     .code =
         [] {
           assembled a;
           a.set(32, 2023).set(36, 12).set(40, 31).set(44, 23).set(48, 59).set(52, 59);
           return a.global(0).global(32).value(1).builtin(index_of(u"$add_seconds"));
         },
     .event = SCRIPT_EVENT_START,
     .check =
         [](EveryBuiltin& w) {
           const int32_t want[6] = {2024, 1, 1, 0, 0, 0};
           for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(w.global(4 * i), want[i]) << i;
         }},
    {.name = "old_mesh_light",
     .code =
         [] {
           return assembled()
               .value(1)
               .value(255)
               .value(0x3F800000)
               .value(0x40A00000)
               .builtin(index_of(u"$ml"));
         },
     .event = SCRIPT_EVENT_START,
     .setup = [](EveryBuiltin&) { give_meshes(100, 2); },
     .check =
         [](EveryBuiltin&) {
           uint8_t page0[object_record_size];
           ASSERT_TRUE(read_object_page(100, 0, page0));
           mesh_table t;
           load_object_meshes(t, page0);
           EXPECT_NE(std::memcmp(t.at(0) + mesh_record::options, t.at(1) + mesh_record::options,
                                 mesh_record::options_size),
                     0)
               << "the first mesh's options light it, the second's stay";
         }},
    {.name = "old_object_name",
     .code = [] { return assembled().global(0).value(66).builtin(index_of(u"$on")); },
     .event = SCRIPT_EVENT_START,
     .check = [](EveryBuiltin& w) { EXPECT_EQ(w.global_text(0), u"box"); }},
    {.name = "old_begin_move",
     .code = [] { return assembled().builtin(index_of(u"$bm")); },
     .event = SCRIPT_EVENT_START,
     .stops_with = "E_BAD_SEQUENCE"},
    {.name = "old_object_owner",
     .code = [] { return assembled().global(0).builtin(index_of(u"$oo")); },
     .event = SCRIPT_EVENT_START,
     .check = [](EveryBuiltin& w) { EXPECT_EQ(w.global(0), 0xAA); }},
    {.name = "old_particles",
     .code = [] { return old_particles(4, 116).builtin(index_of(u"$gp")); },
     .event = SCRIPT_EVENT_START,
     .setup = [](EveryBuiltin&) { give_meshes(100, 1); },
     .check = [](EveryBuiltin&) { EXPECT_TRUE(emits(100)); }},
    {.name = "old_particles2",
     .code = [] { return old_particles(0, 140).builtin(index_of(u"$gp2")); },
     .event = SCRIPT_EVENT_START,
     .setup = [](EveryBuiltin&) { give_meshes(100, 1); },
     .check = [](EveryBuiltin&) { EXPECT_TRUE(emits(100)); }},
    {.name = "old_display_menu",
     .code = [] { return with_ann_key().global(0).text(u"a|b").builtin(index_of(u"$dm")); },
     .event = SCRIPT_EVENT_START,
     .setup = ann_near,
     .check = [](EveryBuiltin& w) { EXPECT_TRUE(w.sent(EVENT_TYPE_DISPLAY_MENU)); }},
    {.name = "old_item_name",
     .code =
         [] { return assembled().global(0).value(66).text(u"").builtin(index_of(u"$item_name")); },
     .event = SCRIPT_EVENT_START,
     .setup = [](EveryBuiltin& w) { w.add_item(100, 10, 12, "bell", {9}); },
     .check = [](EveryBuiltin& w) { EXPECT_EQ(w.global_text(0), u"bell"); }},
    {.name = "old_unwear",
     .code = [] { return assembled().builtin(index_of(u"$uwo")); },
     .event = SCRIPT_EVENT_START,
     .object = worn_id,
     .setup = ann_wears,
     .check = [](EveryBuiltin& w) { EXPECT_TRUE(w.sent(EVENT_TYPE_UNWEAR_OBJECT)); }},
    {.name = "old_load_data",
     .code = [] { return assembled().text(u"k").builtin(index_of(u"$ldfi")); },
     .event = SCRIPT_EVENT_START,
     .object = worn_id,
     .setup = ann_wears,
     .check = [](EveryBuiltin& w) { EXPECT_TRUE(w.sent(EVENT_TYPE_LOAD_DATA_FROM_INVENTORY)); }},
    {.name = "old_wear_object",
     .code = [] { return with_ann_key().global(0).text(u"chair").builtin(index_of(u"$wo")); },
     .event = SCRIPT_EVENT_START,
     .setup =
         [](EveryBuiltin& w) {
           ann_near(w);
           loaded(4);
           w.add_item(100, 13, 2, "chair", chair());
         },
     .check = [](EveryBuiltin& w) { EXPECT_EQ(w.jobs_of(6500932).size(), 1u); }},
    {.name = "old_control_vehicle",
     .code = [] { return assembled().global(0).global(0).builtin(index_of(u"$cv")); },
     .event = SCRIPT_EVENT_START,
     .stops_with = "E_BAD_ARGUMENT"},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Cases, EveryBuiltin, ::testing::Range(0, int(std::size(cases))),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(cases[p.param].name);
                         });

TEST_P(EveryBuiltin, CallsAndChecks) {
  const every_case& c = cases[GetParam()];
  if (c.source.empty()) {
    add_image(c.object, c.code().image());
  } else {
    add({.object_id = c.object, .source = c.source});
  }
  // The world around the object, once it stands.
  if (c.setup) c.setup(*this);
  queue(c.object, 1, c.event, c.key, data ? *data : c.data);
  run_all();
  if (c.deletes_its_object) {
    EXPECT_TRUE(read_item_row(c.object, 1).empty());
  } else if (c.stops_with == nullptr) {
    ASSERT_EQ(state(c.object), si::running) << report(c.object) << trace.read();
    EXPECT_EQ(report(c.object), "");
  } else {
    EXPECT_EQ(state(c.object), si::stopped);
    EXPECT_NE(report(c.object).find(c.stops_with), std::string::npos) << report(c.object);
  }
  if (c.check) c.check(*this);
}

// The built-in declarations each case calls, read from its pcode.
std::set<int> builtins_called(const std::vector<uint8_t>& image) {
  std::set<int> out;
  disassembly d = disassemble_pcode(image);
  EXPECT_EQ(d.error, "");
  for (const disassembled_instruction& i : d.code) {
    std::string name = i.text.substr(0, i.text.find(' '));
    if (name == pcode_name(P_EXTENDED_FUNCTION)) {
      out.insert(extended_builtin_first_index + std::stoi(i.text.substr(name.size() + 1)));
      continue;
    }
    for (int op = first_builtin_pcode; op < P_EXTENDED_FUNCTION; ++op)
      if (name == pcode_name(op)) out.insert(op - first_builtin_pcode);
  }
  return out;
}

TEST(EveryBuiltinCoverage, EachDeclarationHasAHandlerAndACase) {
  const builtin_dispatch* table = builtin_dispatch_table();
  std::set<int> called;
  for (const every_case& c : cases) {
    std::vector<uint8_t> image;
    if (c.source.empty()) {
      image = c.code().image();
    } else {
      std::string error;
      compiled_by_object_owner = true;
      image = compile_for_test(c.source, &error);
      ASSERT_FALSE(image.empty()) << c.name << ": " << error;
    }
    std::set<int> here = builtins_called(image);
    called.insert(here.begin(), here.end());
  }
  for (int i = 0; i < builtin_declaration_count; ++i) {
    EXPECT_TRUE(table[i].built) << builtin_name(i) << " has no handler";
    // The placeholder has no pcode: no script can call it.
    if (i == builtin_placeholder_index) continue;
    EXPECT_TRUE(called.count(i)) << builtin_name(i) << " is called by no case";
  }
}
