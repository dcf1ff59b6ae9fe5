// The area interest manager and the area events of channel 6.
#include "client/cache/area_interest.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

#include "client/cache/cache_cleanup.h"
#include "client/cache/cache_objects.h"
#include "client/cache/cache_store.h"
#include "client/session/own_position.h"
#include "client/session/server_connection.h"
#include "client/session/teleport.h"
#include "client/world/command_queues.h"
#include "client/world/fetch_refresh_request.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "core/locked_queue.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tables/cache_area_changes_table.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"

area_interest_state area_interest;

namespace {

std::vector<area_interest_entry> entries;
std::unordered_map<uint16_t, int> entry_index;

// 1 full client, 2 chat client: a reset the login asked for.
std::atomic<int> reset_requested{0};
std::atomic<bool> tables_reset_requested{false};

locked_queue<std::pair<bool, uint16_t>> holds;

void read_own_areas(uint16_t& own, uint16_t& camera) {
  world_position p = get_my_world_position();
  own = camera = make_area_key(p.area_x, p.area_z);
}

void send_to_server(std::span<const uint8_t> job) {
  int32_t session = server_connection.connection_id.load();
  if (session >= 0) put_job(6, uint32_t(session), job);
}

domain_key domain_of(const uint8_t d[9]) { return {load_u32(d), load_u32(d + 4), d[8]}; }

void send_area_command(const area_interest_entry& e) {
  auto a = std::make_unique<::area_command>();
  a->kind = AREA_ENTER;
  a->area = {area_x(e.area), area_z(e.area)};
  a->object_slots = e.object_slots;
  a->domain = domain_of(e.domain);
  push_area_command(std::move(a));
}

void send_object_command(const area_interest_entry& e) {
  auto o = std::make_unique<::object_command>();
  o->kind = OBJECT_ENTER_AREA;
  o->area = {area_x(e.area), area_z(e.area)};
  o->object_slots = e.object_slots;
  o->domain = domain_of(e.domain);
  push_object_command(std::move(o));
}

void area_left_command(uint16_t area) {
  auto a = std::make_unique<::area_command>();
  a->kind = AREA_LEAVE;
  a->area = {area_x(area), area_z(area)};
  push_area_command(std::move(a));
}

void objects_left_command(uint16_t area) {
  auto o = std::make_unique<::object_command>();
  o->kind = OBJECT_LEAVE_AREA;
  o->area = {area_x(area), area_z(area)};
  push_object_command(std::move(o));
}

void lower_pending() {
  if (area_interest.pending_area_count > 0 && --area_interest.pending_area_count == 0)
    area_interest.growth_frame = area_inputs.frame;
}

}  // namespace

area_interest_inputs area_inputs{read_own_areas, 16, 0, true, true};
void (*send_area_request)(std::span<const uint8_t> job) = send_to_server;

uint32_t area_distance(uint16_t a, uint16_t b) {
  auto d = [](uint8_t p, uint8_t q) {
    uint8_t u = uint8_t(p - q), v = uint8_t(q - p);
    return uint32_t(std::min(u, v));
  };
  return std::max(d(area_x(a), area_x(b)), d(area_z(a), area_z(b)));
}

int find_area_entry(uint16_t area) {
  auto it = entry_index.find(area);
  return it == entry_index.end() ? -1 : it->second;
}

int add_area_entry(uint16_t area) {
  if (entries.size() == entries.capacity()) entries.reserve(entries.size() + 64);
  area_interest_entry e;
  e.area = area;
  entries.push_back(e);
  entry_index[area] = int(entries.size() - 1);
  return int(entries.size() - 1);
}

area_interest_entry* area_entry_of(uint16_t area) {
  int i = find_area_entry(area);
  return i < 0 ? nullptr : &entries[size_t(i)];
}

std::span<area_interest_entry> area_interest_entries() { return entries; }

void create_area_interest_tables() {
  entries.clear();
  entries.reserve(64);
  entry_index.clear();
}

void push_area_hold(bool add, uint16_t area) {
  holds.push({add, area});
}

void reset_area_loading(bool chat_client) {
  area_interest_state& s = area_interest;
  s.pending_area_count = 0;
  s.radius = s.max_radius = s.own_radius = s.view_radius = 0;
  s.growth_frame = area_inputs.frame + 63;
  s.next_detail_frame = area_inputs.frame;
  s.active = !chat_client;
  // A disconnection stopped the slow container requests; the full client's
  // next entry starts them again.
  if (!chat_client) channel7_container_work = true;
}

void update_area_interest() {
  area_interest_state& s = area_interest;
  std::vector<uint8_t> leave(4);
  store_u32(leave.data(), REQUEST_TYPE_LEAVE_AREAS);
  for (size_t i = 0; i < entries.size();) {
    area_interest_entry& e = entries[i];
    if (s.hold_pending && !s.hold_add && e.area == s.hold_area) {
      if (e.hold > 0) --e.hold;
      s.hold_pending = false;
    }
    bool far_own = area_distance(s.own_area, e.area) > 33 && e.hold == 0;
    bool far_cam = area_distance(s.camera_area, e.area) > 32 && e.hold == 0;
    if (far_own && (e.flags & AREA_VISIBLE)) {
      area_left_command(e.area);
      e.flags &= uint8_t(~AREA_VISIBLE);
    }
    if (far_cam && (e.flags & AREA_OBJECTS_LOADED)) {
      objects_left_command(e.area);
      e.flags &= uint8_t(~AREA_OBJECTS_LOADED);
    }
    if (far_own && far_cam) {
      if (!e.entered) lower_pending();
      // A request carries at most 4096 areas: a longer list goes in several.
      if ((leave.size() - 4) / 2 == leave_areas_max) {
        send_area_request(leave);
        leave.resize(4);
      }
      leave.push_back(area_x(e.area));
      leave.push_back(area_z(e.area));
      if (e.flags & AREA_OPEN_RECORDED) remove_area_domain_key({area_x(e.area), area_z(e.area)});
      entry_index.erase(e.area);
      if (i + 1 != entries.size()) {
        entries[i] = entries.back();
        entry_index[entries[i].area] = int(i);
      }
      entries.pop_back();
      continue;
    }
    if (!(e.flags & AREA_VISIBLE) && e.entered && !far_own) {
      send_area_command(e);
      load_area_objects_from_cache(e.area, AREA_VISIBLE, false);
      e.flags |= AREA_VISIBLE;
    }
    if (!(e.flags & AREA_OBJECTS_LOADED) && e.entered && !far_cam) {
      send_object_command(e);
      load_area_objects_from_cache(e.area, AREA_OBJECTS_LOADED, false);
      e.flags |= AREA_OBJECTS_LOADED;
    }
    ++i;
  }
  if (leave.size() > 4) send_area_request(leave);
  size_t first_new = entries.size();
  for (int d = 0; d <= int(s.radius); ++d) {
    for (int dz = -d; dz <= d; ++dz) {
      for (int dx = -d; dx <= d; ++dx) {
        if (std::max(std::abs(dx), std::abs(dz)) != d) continue;  // ring d only
        auto key_of = [&](uint16_t base) {
          return make_area_key(uint8_t(area_x(base) + dx), uint8_t(area_z(base) + dz));
        };
        if (d <= int(s.own_radius) && find_area_entry(key_of(s.own_area)) < 0)
          add_area_entry(key_of(s.own_area));
        if (d <= int(s.view_radius) && find_area_entry(key_of(s.camera_area)) < 0)
          add_area_entry(key_of(s.camera_area));
      }
    }
  }
  if (s.hold_pending && s.hold_add) {
    int i = find_area_entry(s.hold_area);
    if (i < 0) i = add_area_entry(s.hold_area);
    ++entries[size_t(i)].hold;
    s.hold_pending = false;
  }
  if (entries.size() == first_new) return;
  namespace ac = cache_area_changes_table;
  cache_transaction transaction;
  transaction.begin_or_stop(cache_database, traced_as{"update_area_interest() : begin"});
  std::vector<uint8_t> enter(8);
  store_u32(enter.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
  uint32_t n = 0;
  auto flush = [&] {
    if (n == 0) return;
    store_u32(enter.data() + 4, n);
    send_area_request(enter);
    enter.resize(8);
    n = 0;
  };
  std::vector<std::vector<uint8_t>> requests;
  for (size_t i = first_new; i < entries.size(); ++i) {
    uint8_t row[ac::row_size] = {};
    ac::set_server_id(row, cache_server_id());
    ac::set_x(row, area_x(entries[i].area));
    ac::set_y(row, area_z(entries[i].area));
    if (cache_expect(db_retrieve(cache_table(cache_row::AREA_CHANGES), row, db_equal, "PRIMARY"),
                     "update_area_interest() : db_retrieve()", db_err_no_record) < 0)
      std::memset(row, 0, sizeof row);
    enter.push_back(area_x(entries[i].area));
    enter.push_back(area_z(entries[i].area));
    enter.insert(enter.end(), row + ac::filler.offset, row + ac::filler.offset + 8);
    ++s.pending_area_count;
    // The server takes at most 2500 areas a request: the rest go in the next.
    if (++n == enter_areas_max) {
      store_u32(enter.data() + 4, n);
      requests.push_back(enter);
      enter.resize(8);
      n = 0;
    }
  }
  transaction.commit_or_stop(traced_as{"update_area_interest() : end"});
  for (const std::vector<uint8_t>& r : requests) send_area_request(r);
  flush();
}

void request_area_loading_reset(bool chat_client) { reset_requested = chat_client ? 2 : 1; }
void request_area_tables_reset() { tables_reset_requested = true; }

std::atomic<bool> area_loading_caught_up{true};

void update_area_interest_step() {
  area_interest_state& s = area_interest;
  struct publish_caught_up {
    const area_interest_state& s;
    ~publish_caught_up() {
      area_loading_caught_up = !s.active || (s.pending_area_count == 0 && s.radius >= s.max_radius);
    }
  } publish{s};
  if (tables_reset_requested.exchange(false)) create_area_interest_tables();
  if (int r = reset_requested.exchange(0)) reset_area_loading(r == 2);
  if (!s.active) return;
  uint32_t frame = area_inputs.frame;
  uint16_t own = 0, camera = 0;
  area_inputs.read_areas(own, camera);
  uint32_t view = std::clamp<uint32_t>(area_inputs.view_area_radius, 1, 16);
  if (own != s.own_area || camera != s.camera_area || view != s.view_radius) {
    uint32_t moved = std::max(area_distance(s.camera_area, camera), area_distance(s.own_area, own));
    if (moved > 0) s.radius = s.radius > moved ? s.radius - moved : 1;
    s.camera_area = camera;
    s.own_area = own;
    s.view_radius = view;
    s.own_radius = std::max<uint32_t>(6, view + 1);
    s.max_radius = std::max(s.view_radius, s.own_radius);
    s.radius = std::min(s.radius, s.max_radius);
    s.growth_frame = frame;
    update_area_interest();
    s.next_detail_frame = frame + 5000;
  }
  if (s.radius < s.max_radius && s.pending_area_count == 0 && frame - s.growth_frame >= 8 &&
      (area_inputs.container_requests_idle || frame - s.growth_frame >= 3600)) {
    s.radius = s.fast_growth ? s.max_radius : s.radius + 1;
    s.growth_frame = frame;
    update_area_interest();
    s.next_detail_frame = frame + 5000;
  }
  // Near detail: while finer texture levels wait on level 2, the camera's
  // area goes first; held off for a while after each area update.
  if (int32_t(frame - s.next_detail_frame) >= near_detail_interval) {
    s.next_detail_frame = frame;
    if (s.radius >= 4 && !area_inputs.level2_requests_idle)
      request_fetch_refresh(s.camera_area, s.radius > 5 ? 1 : 0);
  }
  if (s.radius == s.max_radius && s.pending_area_count == 0 && frame - s.growth_frame >= 8 &&
      (area_inputs.level2_requests_idle || frame - s.growth_frame >= 9000)) {
    if (s.cleanup_counter < cleanup_passes)
      ++s.cleanup_counter;
    else if (periodic_cleanup_cache())
      s.cleanup_counter = 0;
  }
  if (std::optional<std::pair<bool, uint16_t>> hold = holds.try_take()) {
    s.hold_pending = true;
    s.hold_add = hold->first;
    s.hold_area = hold->second;
    update_area_interest();
    if (s.hold_pending) {
      // A release for an area without an entry: nothing holds it.
      trace_printf("error: update_area_interest_step() : hold release for area %u,%u without entry\n",
                   unsigned(area_x(s.hold_area)), unsigned(area_z(s.hold_area)));
      s.hold_pending = false;
    }
  }
}

void mark_area_entered(uint16_t area) {
  area_interest_entry* e = area_entry_of(area);
  if (!e) return;
  area_interest_state& s = area_interest;
  if (area_distance(s.own_area, area) <= s.own_radius && !(e->flags & AREA_VISIBLE)) {
    send_area_command(*e);
    e->flags |= AREA_VISIBLE;
  }
  if (area_distance(s.camera_area, area) <= s.view_radius && !(e->flags & AREA_OBJECTS_LOADED)) {
    send_object_command(*e);
    e->flags |= AREA_OBJECTS_LOADED;
  }
  load_area_objects_from_cache(area, e->flags, true);
  if (!e->entered) {
    e->entered = true;
    lower_pending();
  }
}

int treat_event_areas_entered(uint8_t channel, int32_t session, std::span<const uint8_t> job,
                              bool replay) {
  // The loop has checked: at least 16 bytes, n <= 1300 whole keys.
  uint32_t n = load_u32(job.data() + 12);
  namespace ac = cache_area_changes_table;
  time_stamp stamp = cache_clock.stamp();
  cnet6_transaction transaction(replay);
  int table = cache_table(cache_row::AREA_CHANGES);
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t area = make_area_key(job[16 + 2 * i], job[17 + 2 * i]);
    uint8_t row[ac::row_size] = {};
    ac::set_server_id(row, cache_server_id());
    ac::set_x(row, area_x(area));
    ac::set_y(row, area_z(area));
    bool found = cache_expect(db_retrieve(table, row, db_equal, "PRIMARY"),
                              "treat_event_areas_entered() : db_retrieve()", db_err_no_record) == 0;
    ac::set_dts_read(row, stamp);
    std::memcpy(row + ac::filler.offset, job.data() + 4, 8);
    if (found) {
      cache_expect(db_update(table, row, "PRIMARY"), "treat_event_areas_entered() : db_update()");
    } else {
      add_cached_area_count(1);
      cache_expect(db_insert(table, row), "treat_event_areas_entered() : db_insert()");
    }
    mark_area_entered(area);
    transaction.give_time_slice();
  }
  transaction.end();
  (void)channel, (void)session;
  return 0;
}

int treat_event_area_short_info_changed(uint8_t, int32_t, std::span<const uint8_t> job) {
  uint16_t area = load_u16(job.data() + 4);
  area_interest_entry* e = area_entry_of(area);
  if (!e || !e->entered) return 0;
  std::memcpy(e->domain, job.data() + 6, 9);
  set_area_domain_key(domain_of(e->domain), {area_x(area), area_z(area)});
  if (e->flags & AREA_VISIBLE) {
    auto a = std::make_unique<::area_command>();
    a->kind = AREA_DOMAIN_CHANGED;
    a->area = {area_x(area), area_z(area)};
    a->domain = domain_of(e->domain);
    push_area_command(std::move(a));
  }
  if (e->flags & AREA_OBJECTS_LOADED) {
    auto o = std::make_unique<::object_command>();
    o->kind = OBJECT_AREA_DOMAIN_CHANGED;
    o->area = {area_x(area), area_z(area)};
    o->domain = domain_of(e->domain);
    push_object_command(std::move(o));
  }
  return 0;
}

void record_area_domain(uint16_t slots, const uint8_t domain[9], uint16_t area) {
  area_interest_entry* e = area_entry_of(area);
  if (!e) return;
  std::memcpy(e->domain, domain, 9);
  e->object_slots = slots;
  // The area domain table, which the physics' area checks read.
  if (!(e->flags & AREA_OPEN_RECORDED)) put_area_domain_key({area_x(area), area_z(area)}, domain_of(domain));
  e->flags |= AREA_OPEN_RECORDED;
}

int treat_event_area_open(uint8_t, int32_t, std::span<const uint8_t> job) {
  record_area_domain(load_u16(job.data() + 15), job.data() + 6,
                     make_area_key(job[4], job[5]));
  return 0;
}
