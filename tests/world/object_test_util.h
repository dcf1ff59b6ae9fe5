// What the object tests share: a recording sink for the world's events that
// keeps the channels' hold counts as the transport does (jobs put while a
// channel is held are released only when its last holder lets go), and
// helpers that store objects and subscriptions in the scratch database.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "tables/area_notif_table.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/object_meshes.h"
#include "world/world_output.h"
#include "world/world_records.h"

struct recorded_job {
  uint8_t channel;
  uint32_t session;
  std::vector<uint8_t> job;
};

struct recording_sink {
  std::mutex lock;
  int hold[8] = {};
  std::vector<recorded_job> queued;    // put, not yet released
  std::vector<recorded_job> released;  // free to leave
  std::vector<std::string> calls;

  static recording_sink*& current() {
    static recording_sink* s = nullptr;
    return s;
  }
  static void put(uint8_t channel, uint32_t session, std::span<const uint8_t> job) {
    recording_sink& s = *current();
    std::lock_guard<std::mutex> g(s.lock);
    recorded_job j{channel, session, {job.begin(), job.end()}};
    if (s.hold[channel] > 0)
      s.queued.push_back(std::move(j));
    else
      s.released.push_back(std::move(j));
  }
  static void do_hold(int channel) {
    recording_sink& s = *current();
    std::lock_guard<std::mutex> g(s.lock);
    s.hold[channel]++;
    s.calls.push_back("hold " + std::to_string(channel));
  }
  static void do_release(int channel) {
    recording_sink& s = *current();
    std::lock_guard<std::mutex> g(s.lock);
    ASSERT_GT(s.hold[channel], 0);
    s.calls.push_back("release " + std::to_string(channel));
    if (--s.hold[channel] > 0) return;
    std::vector<recorded_job> rest;
    for (auto& j : s.queued)
      (j.channel == channel ? s.released : rest).push_back(std::move(j));
    s.queued = std::move(rest);
  }
  world_job_sink sink{put, do_hold, do_release};
  recording_sink() {
    current() = this;
    set_world_job_sink(&sink);
  }
  ~recording_sink() {
    set_world_job_sink(nullptr);
    current() = nullptr;
  }
};

// A live page 0: key, stamps 0, weight 1, permission bits 0x3F0.
inline std::vector<uint8_t> make_page0(area_key area, uint16_t nr, uint32_t id) {
  std::vector<uint8_t> r(object_record_size, 0);
  object4_table::set_x(r.data(), area.x);
  object4_table::set_y(r.data(), area.y);
  object4_table::set_exists(r.data(), 1);
  object4_table::set_nr(r.data(), nr);
  object4_table::set_id(r.data(), id);
  set_object_weight(r.data(), 1);
  store_u16(r.data() + object_page0::permission_bits, 0x3F0);
  return r;
}

inline void insert_row(int row_kind, const std::vector<uint8_t>& row) {
  db_expect(db_insert(server_tables[row_kind], row), "test insert");
}

inline void subscribe(area_key area, int32_t session) {
  std::vector<uint8_t> r(area_notif_table::row_size, 0);
  area_notif_table::set_x(r.data(), area.x);
  area_notif_table::set_y(r.data(), area.y);
  area_notif_table::set_cs(r.data(), session);
  insert_row(server_row::AREA_NOTIF, r);
}

// A mesh record whose five stamps are given and whose blocks carry the
// mesh index in every byte, so that entries show where they came from.
inline void fill_mesh(uint8_t* m, uint8_t i, int64_t stamp) {
  std::memset(m, 0x40 + i, mesh_record::size);
  for (uint32_t at : {mesh_record::position_stamp, mesh_record::particle_stamp,
                      mesh_record::options_stamp, mesh_record::mesh_stamp,
                      mesh_record::texture_stamp})
    store_i64(m + at, stamp);
}

// The number of rows of the table.
inline int count_rows(int row_kind, uint32_t row_size, const char* index) {
  std::vector<uint8_t> r(row_size, 0);
  int n = 0;
  for (int rc = db_retrieve(server_tables[row_kind], r, db_first, index); rc >= 0;
       rc = db_retrieve(server_tables[row_kind], r, db_greater, index))
    n++;
  return n;
}
