// Worn attachments and the avatar's appearance on the world thread: the
// attachment ids, wearing and taking off with the items, particles and
// DETACHED, the mesh tables and their change events, the skin, shape and
// override requests with their unknown-container answers, the clothes gate
// of the worn scripts, personal animations, and the leaving session's step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "server/appearance_requests.h"
#include "server/avatar_world_requests.h"
#include "server/attachment_mesh_tables.h"
#include "server/avatar_world_position.h"
#include "server/dispatch.h"
#include "server/movement.h"
#include "server/object_items.h"
#include "server/personal_animations.h"
#include "server/positions.h"
#include "server/script_slots.h"
#include "server/sessions.h"
#include "server/worn_attachments.h"
#include "scene/quaternions.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"
#include "tables/particle_table.h"
#include "tables/pausedt_table.h"
#include "tables/schema_server.h"
#include "platform/clock.h"
#include "server_test_util.h"
#include "world/world.h"
#include "tests/net/job_builder.h"

namespace {

constexpr int32_t W = 1, V = 2, F = 3;  // wearer, near viewer, far away

std::vector<uint8_t> sign_of(const std::vector<uint8_t>& content) {
  std::vector<uint8_t> s(16);
  sha256_of_buffer(content, s.data());
  return s;
}

struct item_entry {
  uint32_t nr;
  uint8_t type;
  std::vector<uint8_t> content;  // signature
};

class Worn : public ::testing::Test {
 protected:
  private_folder here;
  void SetUp() override {
    use_fake_transport();
    use_manual_clock(134168295000000000LL, 500000, 0);
    ASSERT_EQ(open_server_database(server_database_file_name), 0);
    create_script_tables();
    set_object_item_stopper(stop_and_deallocate_object_item);
    reset_movement_state();
    reset_attachment_mesh_tables();
    for (auto& r : session_records) zero_session_record(r);
    fake().slots_used = 8;
    log_in(W, 0);
    log_in(V, 3000);
    log_in(F, 0, 200);
  }
  void TearDown() override {
    reset_attachment_mesh_tables();
    reset_movement_state();
    set_object_item_stopper(nullptr);
    create_script_tables();
    (void)close_server_database();
    for (auto& r : session_records) zero_session_record(r);
    set_clock_source(nullptr);
    restore_transport();
  }
  void log_in(int32_t s, uint32_t mm_x, uint8_t area_x = 10, uint16_t logins = 1024) {
    fake().in_use[s] = true;
    session_records[s].state = SESSION_LOGGED_IN;
    std::memset(session_records[s].user_signature, 0x40 + s, 16);
    session_login_counters[s] = logins;
    reset_avatar_appearance(s, 0);
    uint8_t p[16] = {};
    store_u32(p, uint32_t(area_x) << 24 | (mm_x * 256u & 0xFFFFFFu));
    store_u32(p + 4, uint32_t(10) << 24);
    set_arrival_position(p, s);
  }
  int run(int32_t s, const std::vector<uint8_t>& job) {
    uint8_t flags = 0;
    fake().put.clear();
    return dispatch_job(6, s, job, flags);
  }
  std::vector<fake_transport::sent> sent_of(uint32_t type) {
    std::vector<fake_transport::sent> out;
    for (auto& p : fake().put)
      if (job_type_of(p.job) == type) out.push_back(p);
    return out;
  }
  std::vector<uint8_t> store(uint8_t type, const std::vector<uint8_t>& content) {
    std::vector<uint8_t> s = sign_of(content);
    db_transaction t;
    EXPECT_EQ(t.begin(server_database), 0);
    store_container(type, s.data(), 0, content);
    EXPECT_EQ(t.commit(), 0);
    return s;
  }
  // A script source in the stored form (UTF-16).
  std::vector<uint8_t> source(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (char c : text) {
      bytes.push_back(uint8_t(c));
      bytes.push_back(0);
    }
    return store(CONTAINER_SCRIPT, bytes);
  }
  // An object container of `meshes` meshes (mesh m's entry bytes 14..61
  // filled with m + 1) and the items.
  std::vector<uint8_t> object(uint32_t meshes, const std::vector<item_entry>& items,
                              uint8_t tag = 0) {
    std::vector<uint8_t> c(object_header::size + 80 * items.size(), 0);
    c[0] = tag;
    store_u16(c.data() + 108, 0x1234);
    store_u16(c.data() + 110, 0x5678);
    c[object_header::mesh_count] = uint8_t(meshes);
    for (uint32_t m = 0; m < meshes; ++m)
      std::memset(c.data() + object_header::meshes + 78 * m + 14, int(m + 1), 48);
    for (size_t i = 0; i < items.size(); ++i) {
      uint8_t* e = c.data() + object_header::size + 80 * i;
      store_u32(e, items[i].nr);
      e[4] = items[i].type;
      std::snprintf(reinterpret_cast<char*>(e + 6), 32, "item%u", unsigned(items[i].nr));
      store_u16(e + 38, 3);
      std::memcpy(e + 40, items[i].content.data(), 16);
      for (int k = 0; k < 20; ++k) e[56 + k] = uint8_t(0xA0 + k);
    }
    return store(CONTAINER_OBJECT, c);
  }
  std::vector<uint8_t> attach_job(uint32_t slot, const std::vector<uint8_t>& signature,
                                  uint32_t source = 0, const char* name = "hat") {
    auto j = job_of(REQUEST_TYPE_ATTACH_OBJECT, 60);
    store_u32(j.data() + 4, slot);
    if (!signature.empty()) std::memcpy(j.data() + 8, signature.data(), 16);
    store_u32(j.data() + 24, source);
    std::strncpy(reinterpret_cast<char*>(j.data() + 28), name, 32);
    return j;
  }
  std::vector<std::vector<uint8_t>> item_rows(uint32_t id) {
    std::vector<std::vector<uint8_t>> out;
    db_transaction t;
    EXPECT_EQ(t.begin(server_database), 0);
    std::vector<uint8_t> row(object_item2_table::row_size, 0);
    store_u32(row.data(), id);
    uint16_t mode = db_greater_or_equal;
    while (db_retrieve(server_tables[server_row::OBJECT_ITEM2], row, mode, "key1") == 0 &&
           load_u32(row.data()) == id) {
      out.push_back(row);
      mode = db_greater;
    }
    EXPECT_EQ(t.commit(), 0);
    return out;
  }
  // The events waiting for a script item: (event, key and data).
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> queued(uint32_t object, uint32_t item) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    db_transaction t;
    EXPECT_EQ(t.begin(server_database), 0);
    std::vector<uint8_t> q(2524, 0);
    store_u32(q.data(), object);
    store_u32(q.data() + 4, item);
    uint16_t mode = db_greater_or_equal;
    while (db_retrieve(server_tables[server_row::SCRIPT_QUEUE3], q, mode, "key1") == 0 &&
           load_u32(q.data()) == object && load_u32(q.data() + 4) == item) {
      mode = db_greater;
      uint32_t n = load_u32(q.data() + 56);
      out.push_back({load_u32(q.data() + 16), std::vector<uint8_t>(q.begin() + 60, q.begin() + 60 + n)});
    }
    EXPECT_EQ(t.commit(), 0);
    return out;
  }
  std::vector<std::vector<uint8_t>> events(uint32_t object, uint32_t item, uint32_t event) {
    std::vector<std::vector<uint8_t>> out;
    for (auto& [e, data] : queued(object, item))
      if (e == event) out.push_back(data);
    return out;
  }
  uint8_t* slot_of(int32_t s, uint32_t slot) {
    return avatar_appearance_records[s].bytes + APPEARANCE_WORN_ATTACHMENTS + 208 * slot;
  }
  uint32_t id_of(int32_t s, uint32_t slot) { return make_attachment_id(wearer_avatar_id(s), slot); }
};

TEST(AttachmentIds, CarryTheWholeAvatarIdAndTheSlot) {
  struct {
    uint16_t avatar;
    uint32_t slot, id;
    int32_t session;
  } cases[] = {
      {0x0401, 0, 0x80040100u, 1},
      {0x0801, 0, 0x80080100u, 1},  // the same session slot after another login
      {0xFFFF, 31, 0x80FFFF1Fu, 1023},
      {0x0000, 5, 0x80000005u, 0},
  };
  for (const auto& c : cases) {
    uint32_t id = make_attachment_id(c.avatar, c.slot);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(attachment_id_session(id), c.session);
    EXPECT_EQ(attachment_id_slot(id), c.slot);
    EXPECT_GE(id, worn_attachment_first);
  }
}

TEST_F(Worn, WearingMakesItemRowsAndTellsTheNearViewersOnly) {
  auto texture = store(CONTAINER_TEXTURE, {1, 2, 3});
  auto script = source("event start() { }");
  auto obj = object(2, {{7, CONTAINER_SCRIPT, script}, {9, CONTAINER_TEXTURE, texture}});
  ASSERT_EQ(run(W, attach_job(3, obj, 0, "Top hat")), 0);
  auto told = sent_of(EVENT_TYPE_NEW_ATTACHMENT);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].session, uint32_t(V));
  EXPECT_EQ(told[0].channel, 2);
  ASSERT_EQ(told[0].job.size(), 26u);
  EXPECT_EQ(load_u16(told[0].job.data() + 4), wearer_avatar_id(W));
  EXPECT_EQ(load_u32(told[0].job.data() + 6), 3u);
  EXPECT_EQ(std::memcmp(told[0].job.data() + 10, obj.data(), 16), 0);

  uint32_t id = id_of(W, 3);
  auto rows = item_rows(id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(load_u32(rows[0].data() + 4), 7u);
  EXPECT_EQ(rows[0][8], CONTAINER_SCRIPT);
  EXPECT_EQ(load_u16(rows[1].data() + 14), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows[1].data() + 16)), "item9");
  EXPECT_EQ(std::memcmp(rows[1].data() + 48, texture.data(), 16), 0);
  EXPECT_EQ(rows[1][156], 0xA0);
  EXPECT_EQ(rows[1][175], 0xA0 + 19);
  EXPECT_EQ(rows[0][64], script_item::running);  // the script runs as a worn one

  const uint8_t* s = slot_of(W, 3);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 17)), "Top hat");
  EXPECT_EQ(load_u16(s + 50), 0x1234);
  EXPECT_EQ(load_u32(s + 52), 2u);
  EXPECT_EQ(load_u16(s + 56), 0x5678);
  // A script item: the mesh table has one entry per mesh, copied from the
  // container's mesh entries.
  uint8_t* e = find_attachment_mesh_table(id, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[2], 2);
  EXPECT_EQ(e[48], 2);
  EXPECT_EQ(e[49], 0);
  EXPECT_EQ(find_attachment_mesh_table(id, 2), nullptr);  // the mesh count itself
  // An id of the slot's former occupant (another login) finds nothing.
  EXPECT_EQ(find_attachment_mesh_table(make_attachment_id(uint16_t(W + 2048), 3), 1), nullptr);
}

TEST_F(Worn, AnObjectWithoutAScriptHasNoMeshTable) {
  auto texture = store(CONTAINER_TEXTURE, {4, 5});
  auto obj = object(3, {{1, CONTAINER_TEXTURE, texture}});
  ASSERT_EQ(run(W, attach_job(0, obj)), 0);
  EXPECT_EQ(find_attachment_mesh_table(id_of(W, 0), 0), nullptr);
  EXPECT_EQ(load_u32(slot_of(W, 0) + 52), 3u);
}

TEST_F(Worn, WearingOnAnOccupiedSlotTakesTheOldOneOffFirst) {
  // The source object: a world object id whose script handles DETACHED.
  auto detached = source("event detached(key k, string name) { }");
  uint8_t row[object_item2_table::row_size] = {};
  store_u32(row, 4242);
  store_u32(row + 4, 1);
  row[8] = CONTAINER_SCRIPT;
  std::memcpy(row + 48, detached.data(), 16);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    std::array<char, compile_error_text_size> error;
    setup_object_item(row, error, false);
    ASSERT_EQ(db_insert(server_tables[server_row::OBJECT_ITEM2], row), 0);
    ASSERT_EQ(t.commit(), 0);
  }
  ASSERT_EQ(row[64], script_item::running);
  auto a = object(1, {{1, CONTAINER_SCRIPT, source("event start() { }")}}, 1);
  auto b = object(1, {{5, CONTAINER_SCRIPT, source("event touch() { }")}}, 2);
  ASSERT_EQ(run(W, attach_job(4, a, 4242, "Cape")), 0);
  uint32_t id = id_of(W, 4);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    uint8_t p[particle_table::row_size] = {};
    store_u32(p + 8, id);
    ASSERT_EQ(db_insert(server_tables[server_row::PARTICLE], p), 0);
    ASSERT_EQ(t.commit(), 0);
  }
  ASSERT_EQ(run(W, attach_job(4, b, 0, "Boots")), 0);
  auto rows = item_rows(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(load_u32(rows[0].data() + 4), 5u);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    uint8_t p[particle_table::row_size] = {};
    store_u32(p + 8, id);
    EXPECT_NE(db_retrieve(server_tables[server_row::PARTICLE], p, db_equal, "id"), 0);
    // DETACHED waits for the source's script: the wearer's key, then the
    // old name as UTF-16 with its length.
    std::vector<uint8_t> q(2524, 0);
    store_u32(q.data(), 4242);
    store_u32(q.data() + 4, 1);
    bool found = false;
    uint16_t mode = db_greater_or_equal;
    while (db_retrieve(server_tables[server_row::SCRIPT_QUEUE3], q, mode, "key1") == 0 &&
           load_u32(q.data()) == 4242) {
      mode = db_greater;
      if (load_u32(q.data() + 16) != SCRIPT_EVENT_DETACHED) continue;
      found = true;
      EXPECT_EQ(load_u32(q.data() + 56), DETACHED_EVENT_SIZE);
      EXPECT_EQ(q[60], 0x40 + W);
      EXPECT_EQ(load_u16(q.data() + 76), 4u);
      EXPECT_EQ(load_u16(q.data() + 78), 'C');
      EXPECT_EQ(load_u16(q.data() + 84), 'e');
    }
    EXPECT_TRUE(found);
    ASSERT_EQ(t.commit(), 0);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot_of(W, 4) + 17)), "Boots");
}

TEST_F(Worn, TakingOffKeepsTheSlotInUseAndStillTellsTheViewers) {
  auto obj = object(1, {{1, CONTAINER_SCRIPT, source("event start() { }")}});
  ASSERT_EQ(run(W, attach_job(2, obj)), 0);
  ASSERT_EQ(run(W, attach_job(2, {})), 0);
  EXPECT_TRUE(item_rows(id_of(W, 2)).empty());
  EXPECT_EQ(slot_of(W, 2)[0], 1);
  auto told = sent_of(EVENT_TYPE_NEW_ATTACHMENT);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(std::all_of(told[0].job.begin() + 10, told[0].job.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(find_attachment_mesh_table(id_of(W, 2), 0), nullptr);
}

TEST_F(Worn, BadRequestsAreRefusedAndMissingContainersChangeNothing) {
  EXPECT_LT(run(W, attach_job(32, {})), 0);
  session_records[5].state = SESSION_CONNECTED;
  fake().in_use[5] = true;
  EXPECT_LT(run(5, attach_job(0, {})), 0);
  std::vector<uint8_t> missing(16, 0x77);
  EXPECT_EQ(run(W, attach_job(1, missing)), 0);
  EXPECT_EQ(slot_of(W, 1)[0], 0);
  EXPECT_TRUE(sent_of(EVENT_TYPE_NEW_ATTACHMENT).empty());
  // An item naming content we do not store is left out; the rest is worn.
  auto obj = object(1, {{1, CONTAINER_TEXTURE, std::vector<uint8_t>(16, 0x55)},
                        {2, CONTAINER_SCRIPT, source("event start() { }")}});
  EXPECT_EQ(run(W, attach_job(1, obj)), 0);
  auto rows = item_rows(id_of(W, 1));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(load_u32(rows[0].data() + 4), 2u);
}

TEST_F(Worn, ChangedMeshesGoToTheWearerThenTheViewers) {
  auto obj = object(3, {{1, CONTAINER_SCRIPT, source("event start() { }")}});
  ASSERT_EQ(run(W, attach_job(6, obj)), 0);
  uint32_t id = id_of(W, 6);
  fake().put.clear();
  send_attachment_mesh_changes(6, W);
  EXPECT_TRUE(sent_of(EVENT_TYPE_ATTACHMENT_CHANGE).empty());  // nothing changed
  find_attachment_mesh_table(id, 0)[attachment_mesh_entry::options] = 0x11;
  find_attachment_mesh_table(id, 2)[attachment_mesh_entry::texture + 15] = 0x22;
  release_attachment_mesh_table(id);
  auto told = sent_of(EVENT_TYPE_ATTACHMENT_CHANGE);
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(told[0].session, uint32_t(W));
  EXPECT_EQ(told[1].session, uint32_t(V));
  EXPECT_EQ(told[2].session, uint32_t(W));
  EXPECT_EQ(told[3].session, uint32_t(V));
  ASSERT_EQ(told[0].job.size(), 93u);
  EXPECT_EQ(load_u16(told[0].job.data() + 4), wearer_avatar_id(W));
  EXPECT_EQ(load_u32(told[0].job.data() + 6), 6u);
  EXPECT_EQ(load_u32(told[0].job.data() + 10), 0u);
  EXPECT_EQ(told[0].job[14], 1);   // mesh bytes
  EXPECT_EQ(told[0].job[29], 0x11);  // options
  EXPECT_EQ(load_u32(told[2].job.data() + 10), 2u);
  EXPECT_EQ(told[2].job[92], 0x22);  // the second half of the last 32 bytes
  fake().put.clear();
  release_attachment_mesh_table(id);
  EXPECT_TRUE(sent_of(EVENT_TYPE_ATTACHMENT_CHANGE).empty());
}

TEST_F(Worn, ADueParticleRowOfAWornMeshClearsItAndOneOfAMissingMeshDoesNothing) {
  set_worn_particle_ender(end_worn_particle_emission);
  auto obj = object(1, {{1, CONTAINER_SCRIPT, source("event start() { }")}});
  ASSERT_EQ(run(W, attach_job(0, obj)), 0);
  uint32_t id = id_of(W, 0);
  uint8_t sig[16];
  std::memset(sig, 0x3C, 16);
  set_attachment_particle_signature(id, 0, sig);
  release_attachment_mesh_table(id);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    for (uint32_t mesh : {0u, 9u}) {
      uint8_t p[particle_table::row_size] = {};
      store_u32(p + 8, id);
      store_u32(p + 12, mesh);
      ASSERT_EQ(db_insert(server_tables[server_row::PARTICLE], p), 0);
    }
    uint8_t p[particle_table::row_size] = {};
    store_u32(p + 8, make_attachment_id(0x1234, 7));  // nobody wears it
    ASSERT_EQ(db_insert(server_tables[server_row::PARTICLE], p), 0);
    restart_particle_ends();
    fake().put.clear();
    process_due_particles();
    ASSERT_EQ(t.commit(), 0);
  }
  uint8_t now[16];
  ASSERT_TRUE(get_attachment_particle_signature(id, 0, now));
  EXPECT_TRUE(std::all_of(now, now + 16, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(sent_of(EVENT_TYPE_ATTACHMENT_CHANGE).size(), 2u);
  set_worn_particle_ender(nullptr);
}

TEST_F(Worn, LeavingTakesEverythingOffWithoutTellingAnyone) {
  auto obj = object(1, {{1, CONTAINER_SCRIPT, source("event start() { }")}});
  ASSERT_EQ(run(W, attach_job(0, obj, 0)), 0);
  ASSERT_EQ(run(W, attach_job(31, obj, 0)), 0);
  fake().put.clear();
  detach_worn_attachments(W);
  EXPECT_TRUE(item_rows(id_of(W, 0)).empty());
  EXPECT_TRUE(item_rows(id_of(W, 31)).empty());
  EXPECT_EQ(find_attachment_mesh_table(id_of(W, 0), 0), nullptr);
  EXPECT_EQ(slot_of(W, 31)[0], 0);
  EXPECT_TRUE(sent_of(EVENT_TYPE_NEW_ATTACHMENT).empty());
  EXPECT_EQ(avatar_appearance_records[W].bytes[APPEARANCE_FLAGS + 1], 1);
}

// ---- Appearance ------------------------------------------------------------

std::vector<uint8_t> skin_job(uint32_t part, const std::vector<uint8_t>& key) {
  auto j = job_of(REQUEST_TYPE_SET_SKIN, 24);
  store_u32(j.data() + 4, part);
  if (!key.empty()) std::memcpy(j.data() + 8, key.data(), 16);
  return j;
}

std::vector<uint8_t> override_job(uint32_t slot, const std::vector<uint8_t>& key) {
  auto j = job_of(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, 24);
  store_u32(j.data() + 4, slot);
  if (!key.empty()) std::memcpy(j.data() + 8, key.data(), 16);
  return j;
}

// A version-2 animation: duration at 4, looping flag at 13.
std::vector<uint8_t> animation(uint32_t duration, bool loop, uint8_t tag) {
  std::vector<uint8_t> c(31, 0);
  store_u32(c.data(), 2);
  store_u32(c.data() + 4, duration);
  c[13] = loop;
  c[30] = tag;
  return c;
}

TEST_F(Worn, SkinPartsAreCheckedRememberedAndBroadcast) {
  EXPECT_LT(run(W, skin_job(6, {})), 0);
  EXPECT_EQ(run(W, skin_job(5, {})), 0);  // zero: no lookup, sent like any other
  ASSERT_EQ(sent_of(EVENT_TYPE_NEW_SKIN).size(), 1u);
  std::vector<uint8_t> missing(16, 0x66);
  EXPECT_EQ(run(W, skin_job(2, missing)), 0);
  auto unknown = sent_of(EVENT_TYPE_SKIN_UNKNOWN);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].session, uint32_t(W));
  ASSERT_EQ(unknown[0].job.size(), 8u);
  EXPECT_EQ(load_u32(unknown[0].job.data() + 4), 2u);
  EXPECT_EQ(avatar_appearance_records[W].bytes[APPEARANCE_SKIN_UNKNOWN + 2], 1);
  auto texture = store(CONTAINER_TEXTURE, {9, 9, 9});
  EXPECT_EQ(run(W, skin_job(2, texture)), 0);
  auto told = sent_of(EVENT_TYPE_NEW_SKIN);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].session, uint32_t(V));
  EXPECT_EQ(load_u32(told[0].job.data() + 6), 2u);
  EXPECT_EQ(std::memcmp(told[0].job.data() + 10, texture.data(), 16), 0);
  EXPECT_EQ(avatar_appearance_records[W].bytes[APPEARANCE_SKIN_UNKNOWN + 2], 0);
  // Restriction 8: the skin is stored but not shown to others.
  session_records[W].ban_flags = 0x8;
  EXPECT_EQ(run(W, skin_job(1, texture)), 0);
  EXPECT_TRUE(sent_of(EVENT_TYPE_NEW_SKIN).empty());
  EXPECT_EQ(std::memcmp(avatar_appearance_records[W].bytes + APPEARANCE_SKIN + 16, texture.data(), 16), 0);
}

TEST_F(Worn, ShapeAndUnknownShape) {
  auto j = job_of(REQUEST_TYPE_SET_SHAPE, 20);
  std::memset(j.data() + 4, 0x31, 16);
  EXPECT_EQ(run(W, j), 0);
  ASSERT_EQ(sent_of(EVENT_TYPE_SHAPE_UNKNOWN).size(), 1u);
  EXPECT_EQ(sent_of(EVENT_TYPE_SHAPE_UNKNOWN)[0].job.size(), 4u);
  auto shape = store(9, {1, 2, 3, 4});
  std::memcpy(j.data() + 4, shape.data(), 16);
  EXPECT_EQ(run(W, j), 0);
  auto told = sent_of(EVENT_TYPE_NEW_SHAPE);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].session, uint32_t(V));
  ASSERT_EQ(told[0].job.size(), 22u);
}

TEST_F(Worn, AScriptOverrideHidesTheUsersAndClearingItBringsItBack) {
  auto mine = store(CONTAINER_ANIMATION, animation(100, true, 1));
  auto theirs = store(CONTAINER_ANIMATION, animation(100, true, 2));
  EXPECT_LT(run(W, override_job(9, {})), 0);
  EXPECT_EQ(run(W, override_job(4, mine)), 0);
  auto told = sent_of(EVENT_TYPE_NEW_ANIMATION_OVERRIDE);
  ASSERT_EQ(told.size(), 2u);  // the avatar, then its near viewer
  EXPECT_EQ(told[0].session, uint32_t(W));
  EXPECT_EQ(told[1].session, uint32_t(V));
  EXPECT_EQ(run(W, override_job(4, mine)), 0);
  EXPECT_TRUE(sent_of(EVENT_TYPE_NEW_ANIMATION_OVERRIDE).empty());  // no change, no event
  uint32_t worn = id_of(W, 0);
  fake().put.clear();
  set_animation_override(worn, theirs.data(), 4, W);
  set_animation_override(worn, theirs.data(), 1, W);
  told = sent_of(EVENT_TYPE_NEW_ANIMATION_OVERRIDE);
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(std::memcmp(told[0].job.data() + 10, theirs.data(), 16), 0);
  // Taking the object off clears slots 0..3 only.
  fake().put.clear();
  clear_overrides_set_by(worn, W);
  told = sent_of(EVENT_TYPE_NEW_ANIMATION_OVERRIDE);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(load_u32(told[0].job.data() + 6), 1u);
  const uint8_t* o4 = avatar_appearance_records[W].bytes + APPEARANCE_OVERRIDES + 40 * 4;
  EXPECT_EQ(std::memcmp(o4 + 24, theirs.data(), 16), 0);
  fake().put.clear();
  uint8_t zero[16] = {};
  set_animation_override(worn, zero, 4, W);
  told = sent_of(EVENT_TYPE_NEW_ANIMATION_OVERRIDE);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(std::memcmp(told[0].job.data() + 10, mine.data(), 16), 0);
  EXPECT_EQ(load_u32(o4 + 20), 0u);
}

TEST_F(Worn, WornScriptsStayParkedUntilTheClothesAreComplete) {
  uint8_t* flags = avatar_appearance_records[W].bytes + APPEARANCE_FLAGS;
  flags[2] = 1;  // a worn script waits
  std::vector<uint8_t> missing(16, 0x66);
  EXPECT_EQ(run(W, skin_job(0, missing)), 0);
  EXPECT_EQ(run(W, job_of(REQUEST_TYPE_ALL_CLOTHES_SENT, 4)), 0);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], 1);
  EXPECT_EQ(run(W, override_job(3, missing)), 0);
  auto texture = store(CONTAINER_TEXTURE, {7});
  EXPECT_EQ(run(W, skin_job(0, texture)), 0);
  EXPECT_EQ(flags[1], 0);  // the override is still unknown
  EXPECT_EQ(run(W, override_job(3, {})), 0);
  EXPECT_EQ(flags[1], 1);
  EXPECT_EQ(flags[2], 0);
}

TEST(AnimationDescriptors, EveryVersionAndLengthDecodesWithoutStopping) {
  std::vector<uint8_t> v1(32, 0);
  store_u32(v1.data(), 1);
  v1[7] = 1;
  store_u32(v1.data() + 24, 1500);
  store_u32(v1.data() + 28, 77);
  std::vector<uint8_t> v3(31, 0);
  store_u32(v3.data(), 3);
  store_u32(v3.data() + 4, 900);
  store_u32(v3.data() + 18, 5);
  std::vector<uint8_t> v2 = v3;
  store_u32(v2.data(), 2);
  std::vector<uint8_t> v5 = v3;
  store_u32(v5.data(), 5);
  struct {
    std::vector<uint8_t> c;
    uint32_t duration;
    bool loop;
    uint32_t at14;
  } cases[] = {
      {v1, 1500, true, 77},
      {v2, 900, false, 0},  // the u32 at 14 takes the second value (0 here)
      {v3, 900, false, 5},
      {v5, 0, true, 0},
      {std::vector<uint8_t>(v3.begin(), v3.end() - 1), 0, true, 0},
      {{}, 0, true, 0},
  };
  for (const auto& c : cases) {
    animation_descriptor d = decode_animation_descriptor(c.c);
    EXPECT_EQ(d.duration(), c.duration);
    EXPECT_EQ(d.looping(), c.loop);
    EXPECT_EQ(load_u32(d.bytes + 14), c.at14);
  }
}

TEST_F(Worn, PersonalAnimationsAloneWithAPartnerAndAWrongGrant) {
  auto looping = store(CONTAINER_ANIMATION, animation(1000, true, 3));
  auto once = store(CONTAINER_ANIMATION, animation(2000, false, 4));
  auto j = job_of(REQUEST_TYPE_SET_PERSONAL_ANIMATION, 39);
  std::memcpy(j.data() + 4, looping.data(), 16);
  std::memcpy(j.data() + 21, looping.data(), 16);
  EXPECT_EQ(run(W, j), 0);
  const uint8_t* r = personal_animation_record(W);
  EXPECT_EQ(load_u32(r), PERSONAL_ALONE);
  EXPECT_EQ(r[personal_animation::timer_flag], 0);  // both loop: no deadline
  auto starts = sent_of(EVENT_TYPE_START_STOP_ANIMATION);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].session, uint32_t(W));
  EXPECT_EQ(starts[0].job[22], 1);
  // With a partner: V is asked on channel 6; a grant from F changes nothing.
  std::memcpy(j.data() + 21, once.data(), 16);
  j[20] = 1;
  store_u16(j.data() + 37, wearer_avatar_id(V));
  EXPECT_EQ(run(W, j), 0);
  EXPECT_EQ(load_u32(r), PERSONAL_WAITING);
  auto asked = sent_of(EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].session, uint32_t(V));
  EXPECT_EQ(asked[0].channel, 6);
  auto grant = job_of(REQUEST_TYPE_AUTHORIZATION_PERSONAL_ANIMATION_GRANTED, 6);
  store_u16(grant.data() + 4, wearer_avatar_id(W));
  EXPECT_EQ(run(F, grant), 0);
  EXPECT_EQ(load_u32(r), PERSONAL_WAITING);
  EXPECT_EQ(run(V, grant), 0);
  EXPECT_EQ(load_u32(r), PERSONAL_WITH_PARTNER);
  EXPECT_EQ(load_u32(personal_animation_record(V)), PERSONAL_AS_PARTNER);
  EXPECT_EQ(r[personal_animation::timer_flag], 1);
  EXPECT_EQ(load_u32(r + personal_animation::deadline), clock_read_tick() + 2000 + 3000);
  // Ending it clears both records.
  end_personal_animation(W, false);
  EXPECT_EQ(load_u32(r), 0u);
  EXPECT_EQ(load_u32(personal_animation_record(V)), 0u);
  // A missing animation is answered with both flags.
  std::vector<uint8_t> missing(16, 0x99);
  std::memcpy(j.data() + 21, missing.data(), 16);
  EXPECT_EQ(run(W, j), 0);
  auto unknown = sent_of(EVENT_TYPE_PERSONAL_ANIMATION_UNKNOWN);
  ASSERT_EQ(unknown.size(), 1u);
  ASSERT_EQ(unknown[0].job.size(), 41u);
  EXPECT_EQ(unknown[0].job[39], 0);
  EXPECT_EQ(unknown[0].job[40], 1);
}

// ---- Other requests of avatars ---------------------------------------------

TEST_F(Worn, AShotReachesTheShootersWornScriptsAndTheTargetsOnly) {
  auto gun = object(1, {{1, CONTAINER_SCRIPT, source("event shot(key k, int p) { }")}}, 1);
  auto vest = object(1, {{1, CONTAINER_SCRIPT, source("event damage(key k, int p) { }")}}, 2);
  ASSERT_EQ(run(W, attach_job(2, gun)), 0);
  ASSERT_EQ(run(V, attach_job(0, vest)), 0);
  ASSERT_EQ(run(F, attach_job(0, vest)), 0);
  auto shot = job_of(REQUEST_TYPE_SHOT, 7);
  shot[4] = 1;
  store_u16(shot.data() + 5, wearer_avatar_id(V));
  ASSERT_EQ(run(W, shot), 0);
  auto fired = events(id_of(W, 2), 1, SCRIPT_EVENT_SHOT);
  ASSERT_EQ(fired.size(), 1u);
  ASSERT_EQ(fired[0].size(), 20u);
  EXPECT_EQ(fired[0][0], 0x40 + V);  // the target's key
  auto hit = events(id_of(V, 0), 1, SCRIPT_EVENT_DAMAGE);
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_EQ(hit[0][0], 0x40 + W);  // the shooter's key
  EXPECT_TRUE(events(id_of(F, 0), 1, SCRIPT_EVENT_DAMAGE).empty());
  // A former occupant of V's slot: no target key, and no worn script of
  // that avatar id to damage.
  store_u16(shot.data() + 5, uint16_t(wearer_avatar_id(V) - 1024));
  ASSERT_EQ(run(W, shot), 0);
  fired = events(id_of(W, 2), 1, SCRIPT_EVENT_SHOT);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_TRUE(std::all_of(fired[1].begin(), fired[1].begin() + 16, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(events(id_of(V, 0), 1, SCRIPT_EVENT_DAMAGE).size(), 1u);
}

TEST_F(Worn, InventoryDataAndDroppedImagesReachTheScripts) {
  auto obj = object(1, {{1, CONTAINER_SCRIPT,
                          source("event inventory_data_arrived(string n, string d) { }\n"
                                 "event image_dropped() { }")}});
  ASSERT_EQ(run(W, attach_job(1, obj)), 0);
  uint32_t id = id_of(W, 1);
  ASSERT_EQ(item_rows(id)[0][64], script_item::running);
  auto data = job_of(REQUEST_TYPE_DATA_FROM_INVENTORY, 2164);
  store_u32(data.data() + 4, id);
  store_u32(data.data() + 8, 1);
  store_u16(data.data() + 12, 'N');
  store_u16(data.data() + 14, 'o');
  store_u16(data.data() + 112, 3);
  data[116] = 0xD1;
  data[116 + 2047] = 0xD2;
  ASSERT_EQ(run(W, data), 0);
  auto got = events(id, 1, SCRIPT_EVENT_INVENTORY_DATA_ARRIVED);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 2168u);
  EXPECT_EQ(got[0][0], 0x40 + W);
  EXPECT_EQ(load_u16(got[0].data() + 16), 2u);  // characters before the first zero
  EXPECT_EQ(load_u16(got[0].data() + 18), 'N');
  EXPECT_EQ(load_u16(got[0].data() + 118), 3u);
  EXPECT_EQ(got[0][120], 0xD1);
  EXPECT_EQ(got[0][2167], 0xD2);

  auto drop = job_of(REQUEST_TYPE_EVENT_DROP_IMAGE, 49);
  std::memset(drop.data() + 4, 0x5B, 16);
  store_u32(drop.data() + 20, id);
  drop[24] = 0xFE;  // -2
  drop[25] = 0x71;
  drop[48] = 0x72;
  ASSERT_EQ(run(W, drop), 0);
  auto dropped = events(id, 1, SCRIPT_EVENT_IMAGE_DROPPED);
  ASSERT_EQ(dropped.size(), 1u);
  ASSERT_EQ(dropped[0].size(), 60u);
  EXPECT_EQ(dropped[0][16], 0x5B);
  EXPECT_EQ(int32_t(load_u32(dropped[0].data() + 32)), -2);
  EXPECT_EQ(dropped[0][36], 0x71);
  EXPECT_EQ(dropped[0][59], 0x72);
  EXPECT_NE(session_records[W].activity_bits.load() & 0x8000u, 0u);
  // A silent observer's drop changes nothing; before the login it is refused.
  session_records[W].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  ASSERT_EQ(run(W, drop), 0);
  EXPECT_EQ(events(id, 1, SCRIPT_EVENT_IMAGE_DROPPED).size(), 1u);
  session_records[5].state = SESSION_CONNECTED;
  fake().in_use[5] = true;
  for (const auto& j : {drop, data, job_of(REQUEST_TYPE_SHOT, 7), job_of(REQUEST_TYPE_GET_KEROVA_COLORS, 4)})
    EXPECT_LT(run(5, j), 0);
}

TEST_F(Worn, TheWorldsColoursGoToTheAsker) {
  ASSERT_EQ(run(V, job_of(REQUEST_TYPE_GET_KEROVA_COLORS, 4)), 0);
  ASSERT_EQ(fake().put.size(), 1u);
  EXPECT_EQ(fake().put[0].session, uint32_t(V));
  EXPECT_EQ(fake().put[0].job.size(), KEROVA_COLORS_EVENT_SIZE);
  EXPECT_EQ(job_type_of(fake().put[0].job), EVENT_TYPE_GET_KEROVA_COLORS);
}

// ---- Avatar positions for scripts -----------------------------------------

// A vehicle object with one seat mesh at (x, height, z) in the object,
// turned by the packed rotation.
void put_vehicle(uint32_t id, int16_t x, int16_t height, int16_t z, uint64_t turn) {
  uint8_t page0[object_record_size] = {};
  object4_table::set_id(page0, id);
  object4_table::set_exists(page0, 1);
  object4_table::set_mesh_count(page0, 1);
  mesh_table meshes;
  uint8_t* m = meshes.at(0) + mesh_record::placement;
  store_u16(m, uint16_t(x));
  store_u16(m + 2, uint16_t(height));
  store_u16(m + 4, uint16_t(z));
  store_u64(m + 6, turn);
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  write_meshes(page0, meshes);
  ASSERT_EQ(db_insert(server_tables[server_row::OBJECT4], {page0, object_record_size}), 0);
  ASSERT_EQ(t.commit(), 0);
}

uint64_t packed(float x, float y, float z, float w) {
  uint64_t code = 0;
  quaternion_compress(quaternion{x, y, z, w}, code);
  return code;
}

TEST_F(Worn, ARidingAvatarIsWhereItsSeatIsNow) {
  const uint32_t vx = 20u << 24 | 5000u << 8, vz = 21u << 24 | 7000u << 8, vy = 1u << 24;
  auto ride = [&](uint32_t object, uint64_t attitude) {
    checked_lock g(position_table_lock);
    session_proximity_record& r = session_proximity[W];
    store_u32(r.position_block + BLOCK_VEHICLE, object);
    r.position_block[34] = 0;
    store_u16(r.position_block + 16, 100);  // x
    store_u16(r.position_block + 18, 50);   // z
    store_u16(r.position_block + 20, 10);   // height
    store_u32(r.position_block, 0x0A000000u);
    r.vehicle_object = object;
    store_u32(r.vehicle_position, vx);
    store_u32(r.vehicle_position + 4, vz);
    store_u32(r.vehicle_position + 8, vy);
    store_u64(r.vehicle_attitude, attitude);
  };
  uint8_t at[14];
  // Riding nothing: the last reported position.
  get_session_world_position(W, at);
  uint8_t before[14];
  std::memcpy(before, session_proximity[W].position_block, 14);
  EXPECT_EQ(std::memcmp(at, before, 14), 0);

  put_vehicle(777, 1000, 200, -300, packed(0, 0, 0, 1));
  ride(777, packed(0, 0, 0, 1));
  get_session_world_position(W, at);
  EXPECT_EQ(load_u32(at), vx + 1100u * 256u);
  EXPECT_EQ(load_u32(at + 4), vz + uint32_t(-250) * 256u);
  EXPECT_EQ(load_u32(at + 8), vy + 210u * 256u);

  // A quarter turn of the vehicle about the vertical axis: x goes to -z.
  const float h = 0.70710678f;
  ride(777, packed(0, h, 0, h));
  get_session_world_position(W, at);
  int32_t dx = int32_t(load_u32(at) - vx) / 256, dz = int32_t(load_u32(at + 4) - vz) / 256;
  EXPECT_NEAR(std::abs(dx), 250, 1);
  EXPECT_NEAR(std::abs(dz), 1100, 1);

  // A vehicle object that is gone leaves the last position.
  ride(778, packed(0, 0, 0, 1));
  get_session_world_position(W, at);
  EXPECT_EQ(load_u32(at), 0x0A000000u);
}

}  // namespace

