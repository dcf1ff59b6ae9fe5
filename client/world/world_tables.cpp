// The world's area, domain and area-domain tables.
#include "client/world/world_tables.h"

#include <cstring>
#include <unordered_map>

#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "net/job_types.h"

namespace {

// An array with a hash map from the key to the index; removal swaps in the
// last record.
template <typename key_type, typename record>
struct keyed_table {
  std::vector<record> records;
  std::unordered_map<key_type, int> index;

  int find(key_type k) const {
    auto it = index.find(k);
    return it == index.end() ? -1 : it->second;
  }
  record& add(key_type k, record r) {
    if (records.size() == records.capacity()) records.reserve(records.size() + 16);
    index[k] = int(records.size());
    records.push_back(std::move(r));
    return records.back();
  }
  template <typename key_of>
  void remove(int i, key_of key) {
    index.erase(key(records[size_t(i)]));
    if (size_t(i) + 1 != records.size()) {
      records[size_t(i)] = std::move(records.back());
      index[key(records[size_t(i)])] = i;
    }
    records.pop_back();
  }
  void clear() {
    records.clear();
    index.clear();
  }
};

checked_mutex domain_lock;
keyed_table<uint32_t, domain_entry> domains KEROVA_GUARDED_BY(domain_lock);
domain_key current_key KEROVA_GUARDED_BY(domain_lock){};
domain_key target_key KEROVA_GUARDED_BY(domain_lock){};

checked_mutex area_domain_lock;
struct area_domain_entry {
  world_area area;
  domain_key key;
};
keyed_table<uint16_t, area_domain_entry> area_domains KEROVA_GUARDED_BY(area_domain_lock);

uint16_t key_of_area_domain(const area_domain_entry& e) { return world_area_key(e.area); }
uint32_t key_of_domain(const domain_entry& d) {
  uint32_t id;
  std::memcpy(&id, d.info.bytes, 4);
  return id;
}

}  // namespace

int find_domain_slot(uint32_t domain_id) {
  checked_lock hold(domain_lock);
  return domains.find(domain_id);
}

bool copy_domain_entry(uint32_t domain_id, domain_entry& out) {
  checked_lock hold(domain_lock);
  int i = domains.find(domain_id);
  if (i < 0) return false;
  out = domains.records[size_t(i)];
  return true;
}

bool replace_domain_info(const domain_info& info, domain_entry& before) {
  uint32_t id;
  std::memcpy(&id, info.bytes, 4);
  checked_lock hold(domain_lock);
  int i = domains.find(id);
  if (i < 0) return false;
  domain_entry& e = domains.records[size_t(i)];
  before = e;
  e.info = info;
  e.valid = 1;
  return true;
}

void domain_flags(uint32_t domain_id, uint8_t& flag_a, uint8_t& flag_b) {
  flag_a = flag_b = 0;
  if (domain_id == 0) return;
  checked_lock hold(domain_lock);
  int i = domains.find(domain_id);
  if (i < 0 || !domains.records[size_t(i)].valid) return;
  flag_a = domains.records[size_t(i)].info.bytes[14];
  flag_b = domains.records[size_t(i)].info.bytes[15];
}

world_domain_hooks domain_hooks;

namespace {

// The domain's 8-byte entry or exit job on the server session.
void send_domain_job(uint32_t type, uint32_t domain_id) KEROVA_REQUIRES(domain_lock) {
  uint8_t job[8];
  store_u32(job, type);
  store_u32(job + 4, domain_id);
  if (domain_hooks.send_job) domain_hooks.send_job({job, sizeof job});
}

bool same_key(const domain_key& a, const domain_key& b) {
  return a.domain_id == b.domain_id && a.rights_domain_id == b.rights_domain_id &&
         a.area_status == b.area_status;
}

}  // namespace

void open_domain(uint32_t domain_id) {
  if (domain_id == 0) return;
  checked_lock hold(domain_lock);
  int i = domains.find(domain_id);
  if (i >= 0) {
    ++domains.records[size_t(i)].open_count;
    return;
  }
  domain_entry e{};
  std::memcpy(e.info.bytes, &domain_id, 4);
  e.open_count = 1;
  domains.add(domain_id, e);
  send_domain_job(REQUEST_TYPE_ENTER_DOMAIN, domain_id);
}

void close_domain(uint32_t domain_id) {
  if (domain_id == 0) return;
  checked_lock hold(domain_lock);
  int i = domains.find(domain_id);
  if (i < 0) {
    trace_printf("error: close_domain(%u) already closed !\n", domain_id);
    return;
  }
  if (--domains.records[size_t(i)].open_count == 0) {
    domains.remove(i, key_of_domain);
    send_domain_job(REQUEST_TYPE_LEAVE_DOMAIN, domain_id);
  }
}

uint32_t domain_open_count(uint32_t domain_id) {
  checked_lock hold(domain_lock);
  int i = domains.find(domain_id);
  return i < 0 ? 0 : domains.records[size_t(i)].open_count;
}

// The reactions run outside the lock: they take it again to read the keys
// and the entries, and the lock is not re-entrant.
void set_current_domain(const domain_key& key) {
  {
    checked_lock hold(domain_lock);
    if (same_key(current_key, key)) return;
    current_key = key;
  }
  if (domain_hooks.current_domain_changed) domain_hooks.current_domain_changed(key);
}

void set_target_domain(const domain_key& key) {
  {
    checked_lock hold(domain_lock);
    if (same_key(target_key, key)) return;
    target_key = key;
  }
  if (domain_hooks.target_domain_changed) domain_hooks.target_domain_changed(key);
}

domain_key current_domain_key() {
  checked_lock hold(domain_lock);
  return current_key;
}

domain_key target_domain_key() {
  checked_lock hold(domain_lock);
  return target_key;
}

void put_area_domain_key(world_area area, const domain_key& key) {
  checked_lock hold(area_domain_lock);
  int i = area_domains.find(world_area_key(area));
  if (i >= 0) {
    area_domains.records[size_t(i)].key = key;
  } else {
    area_domains.add(world_area_key(area), {area, key});
  }
}

void remove_area_domain_key(world_area area) {
  checked_lock hold(area_domain_lock);
  int i = area_domains.find(world_area_key(area));
  if (i >= 0) area_domains.remove(i, key_of_area_domain);
}

void set_area_domain_key(const domain_key& key, world_area area) {
  checked_lock hold(area_domain_lock);
  int i = area_domains.find(world_area_key(area));
  if (i >= 0) area_domains.records[size_t(i)].key = key;
}

bool get_area_domain_key(world_area area, domain_key& out) {
  checked_lock hold(area_domain_lock);
  int i = area_domains.find(world_area_key(area));
  if (i < 0) return false;
  out = area_domains.records[size_t(i)].key;
  return true;
}

int find_area_slot(uint16_t key) {
  checked_lock hold(area_domain_lock);
  return area_domains.find(key);
}


void clear_world_tables() {
  clear_collision_world();
  clear_scene_world();
  {
    checked_lock hold(domain_lock);
    domains.clear();
    current_key = target_key = {UINT32_MAX, UINT32_MAX, 0xFF};
  }
  checked_lock hold(area_domain_lock);
  area_domains.clear();
}
