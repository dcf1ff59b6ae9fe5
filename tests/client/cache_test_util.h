// A scratch client cache for the channel-6 tests: a fresh folder, the cache
// database opened in it, the server session 5 with local server id 1, the
// loop's disconnects and the area requests recorded, the cache clocks under
// the test's control; and builders of channel-6 jobs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "client/cache/area_interest.h"
#include "client/cache/cache_check.h"
#include "client/cache/cache_objects.h"
#include "client/cache/cache_store.h"
#include "client/channels/channel6.h"
#include "client/session/server_connection.h"
#include "client/world/command_queues.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"
#include "tests/db/schema_test_util.h"
#include "tests/net/job_builder.h"

// A container already in the user's inventory as the INCONTAINER6 pages
// hold it (page 0: u32 total at 24, content from 28; later pages from 20),
// under any signature the test names: stored data the code under test finds.
// Code stores through store_inventory_container (client/cache/inventory_items.h).
inline bool put_inventory_container_pages(uint8_t typ, const uint8_t sign[16],
                                      const std::vector<uint8_t>& c) {
  size_t done = 0;
  for (uint16_t page = 0; page == 0 || done < c.size(); ++page) {
    std::vector<uint8_t> row(8000, 0);
    row[0] = typ;
    std::memcpy(row.data() + 1, sign, 16);
    store_u16(row.data() + 17, page);
    size_t at = page == 0 ? 28 : 20, room = page == 0 ? 7972 : 7980;
    if (page == 0) store_u32(row.data() + 24, uint32_t(c.size()));
    size_t n = std::min(room, c.size() - done);
    std::memcpy(row.data() + at, c.data() + done, n);
    done += n;
    if (db_insert(inventory_tables[inventory_row::INCONTAINER6], row) != 0) return false;
  }
  return true;
}

class cache_scratch_test : public scratch_folder_test {
 protected:
  static constexpr int32_t server_session = 5;
  static inline std::vector<std::pair<int32_t, bool>> disconnects;
  static inline std::vector<std::vector<uint8_t>> area_requests;
  static inline time_stamp stamp_now = 1000;
  static inline uint32_t tick_now = 0, tick_step = 0;
  // The full check of the cache after the test (off where a test sets the
  // area count apart from the rows).
  bool check_at_end = true;

  void SetUp() override {
    scratch_folder_test::SetUp();
    ASSERT_EQ(open_cache_database(cache_database_file_name), 0);
    server_connection.connection_id = server_session;
    server_connection.local_server_id = 1;
    disconnects.clear();
    area_requests.clear();
    stamp_now = 1000;
    tick_now = 0;
    tick_step = 0;
    cnet6_disconnect = [](int32_t s, bool immediate) { disconnects.emplace_back(s, immediate); };
    send_area_request = [](std::span<const uint8_t> job) {
      area_requests.emplace_back(job.begin(), job.end());
    };
    cache_clock = {[] { return stamp_now++; }, [] { return tick_now += tick_step; }};
    cache_free_space = [] { return UINT64_MAX; };
    reset_free_space_check();
    create_area_interest_tables();
    area_interest = {};
    clear_event_cache();
  }

  void TearDown() override {
    clear_event_cache();
    if (check_at_end && cache_database >= 0) {
      EXPECT_EQ(check_client_cache(), "");
    }
    clear_world_command_queues();
    if (cache_database >= 0) (void)close_cache_database();
    server_connection.connection_id = -1;
    cache_clock = {get_unique_time_stamp, clock_read_tick};
    scratch_folder_test::TearDown();
  }

  void reset_cache() {
    clear_event_cache();
    (void)close_cache_database();
    (void)db_delete_database(cache_database_file_name);
    ASSERT_EQ(open_cache_database(cache_database_file_name), 0);
    create_area_interest_tables();
    disconnects.clear();
  }

  static void with_transaction(const std::function<void()>& f) {
    ASSERT_EQ(db_begin_transaction(cache_database), 0);
    f();
    ASSERT_EQ(db_end_transaction(cache_database), 0);
  }

  static std::vector<uint8_t> bytes_of(size_t n, uint32_t seed) { return bytes_pattern(n, seed); }

  static size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  static std::vector<uint8_t> load_objects(uint16_t area, const std::vector<uint16_t>& nrs) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART, 6 + 21 * nrs.size());
    store_u16(j.data() + 4, area);
    for (size_t i = 0; i < nrs.size(); ++i) {
      uint8_t* e = j.data() + 6 + 21 * i;
      store_u16(e, nrs[i]);
      store_u32(e + 2, 1000u + nrs[i]);
      store_u16(e + 6, uint16_t(100 + nrs[i]));
      store_u16(e + 8, 200);
      store_u16(e + 10, 300);
      e[20] = 1;
    }
    return j;
  }

  static std::vector<uint8_t> move_to_new_area(uint16_t from, uint16_t nr, uint16_t to,
                                               uint16_t new_nr) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA, 31);
    store_u32(j.data() + 4, 1000u + nr);
    store_u16(j.data() + 8, from);
    store_u16(j.data() + 10, nr);
    store_u16(j.data() + 12, to);
    store_u16(j.data() + 14, new_nr);
    store_u16(j.data() + 16, 0x1234);
    return j;
  }

  static std::vector<uint8_t> create_meshes(uint16_t area, uint16_t nr, uint8_t count) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_CREATE_MESH_PARTS, 9);
    store_u16(j.data() + 4, area);
    store_u16(j.data() + 6, nr);
    j[8] = count;
    return j;
  }

  static std::vector<uint8_t> mesh_part(uint16_t area, uint16_t nr, uint8_t operation,
                                        uint8_t index, const std::array<uint8_t, 16>& sign) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART, 26);
    store_u16(j.data() + 4, area);
    store_u16(j.data() + 6, nr);
    j[8] = operation;
    j[9] = index;
    std::memcpy(j.data() + 10, sign.data(), 16);
    return j;
  }

  static std::vector<uint8_t> mesh_signature(uint16_t area, uint16_t nr, uint8_t index,
                                             const std::array<uint8_t, 16>& sign) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_UPDATE_MESH_SIGNATURE, 6 + 19);
    store_u16(j.data() + 4, area);
    store_u16(j.data() + 6, nr);
    j[8] = index;
    std::memcpy(j.data() + 9, sign.data(), 16);
    return j;
  }

  struct reply_entry {
    uint8_t typ;
    const uint8_t* sign;
    std::vector<uint8_t> content;
  };
  static std::vector<uint8_t> container_reply(uint8_t reply_class,
                                              std::initializer_list<reply_entry> entries) {
    std::vector<uint8_t> j = job_of(REPLY_TYPE_CONTAINERS, 5);
    j[4] = reply_class;
    for (const reply_entry& e : entries) {
      j.push_back(e.typ);
      j.push_back(0);
      j.insert(j.end(), e.sign, e.sign + 16);
      uint8_t n[4];
      store_u32(n, uint32_t(e.content.size()));
      j.insert(j.end(), n, n + 4);
      j.insert(j.end(), e.content.begin(), e.content.end());
    }
    return j;
  }

  // Every CACHED_OBJECT4 row of the current server's area, in key order.
  static std::vector<std::vector<uint8_t>> object_rows(uint16_t area) {
    std::vector<std::vector<uint8_t>> out;
    for (auto& r : all_rows(cache_tables[cache_row::CACHED_OBJECT4], 500, "nr"))
      if (load_u32(r.data()) == server_connection.local_server_id && r[4] == area_x(area) &&
          r[5] == area_z(area))
        out.push_back(r);
    return out;
  }

  static size_t container_pages(uint8_t typ, const uint8_t sign[16]) {
    size_t n = 0;
    for (auto& r : all_rows(cache_tables[cache_row::CACHED_CONTAINER2], 8000, "PRIMARY"))
      if (r[0] == typ && std::memcmp(r.data() + 1, sign, 16) == 0) ++n;
    return n;
  }

  static bool async_delete_has(uint8_t typ, const uint8_t sign[16]) {
    for (auto& r : all_rows(cache_tables[cache_row::ASYNC_DELETE], 25, "PRIMARY"))
      if (r[0] == typ && std::memcmp(r.data() + 1, sign, 16) == 0) return true;
    return false;
  }

  static void insert_server_row(uint32_t id) {
    uint8_t row[20] = {};
    store_u32(row, id);
    row[4] = uint8_t(id);
    ASSERT_EQ(db_insert(cache_tables[cache_row::SERVER], row), 0);
  }

  static bool server_row_exists(uint32_t id) {
    uint8_t row[20] = {};
    store_u32(row, id);
    return db_retrieve(cache_tables[cache_row::SERVER], row, db_equal, "server_id") == 0;
  }
};
