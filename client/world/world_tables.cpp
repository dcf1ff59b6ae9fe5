// The world's area, domain and area-domain tables.
#include "client/world/world_tables.h"

#include <cstring>
#include <unordered_map>

#include "core/thread_owner.h"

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

keyed_table<uint16_t, client_area_record> client_areas;  // render thread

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

uint16_t key_of_client(const client_area_record& r) { return world_area_key(r.area); }
uint16_t key_of_area_domain(const area_domain_entry& e) { return world_area_key(e.area); }
uint32_t key_of_domain(const domain_entry& d) {
  uint32_t id;
  std::memcpy(&id, d.info.bytes, 4);
  return id;
}

// A repeated enter keeps the record and only grows its slots.
void enter_client_area(const area_command& c) {
  int i = client_areas.find(world_area_key(c.area));
  if (i >= 0) {
    client_area_record& r = client_areas.records[size_t(i)];
    if (r.slots.size() < c.object_slots) r.slots.resize(c.object_slots);
    return;
  }
  client_area_record r;
  r.area = c.area;
  r.domain = c.domain;
  r.slots.resize(c.object_slots);
  client_areas.add(world_area_key(c.area), std::move(r));
  open_domain(c.domain.domain_id);
}

void leave_client_area(world_area area) {
  int i = client_areas.find(world_area_key(area));
  if (i < 0) return;
  uint32_t domain = client_areas.records[size_t(i)].domain.domain_id;
  client_areas.remove(i, key_of_client);
  close_domain(domain);
}

// The record takes the new key; the domain table counts the new domain
// before it lets the old one go.
template <typename record>
bool change_domain(record& r, const domain_key& key) {
  if (r.domain.domain_id == key.domain_id && r.domain.rights_domain_id == key.rights_domain_id &&
      r.domain.area_status == key.area_status) {
    return false;
  }
  open_domain(key.domain_id);
  close_domain(r.domain.domain_id);
  r.domain = key;
  return true;
}

}  // namespace

int find_area_index(world_area area) { return client_areas.find(world_area_key(area)); }

int find_domain_slot(uint32_t domain_id) {
  checked_lock hold(domain_lock);
  return domains.find(domain_id);
}

const client_area_record& client_area_at(int index) { return client_areas.records.at(size_t(index)); }
size_t client_area_count() { return client_areas.records.size(); }

void domain_flags(uint32_t domain_id, uint8_t& flag_a, uint8_t& flag_b) {
  flag_a = flag_b = 0;
  if (domain_id == 0) return;
  checked_lock hold(domain_lock);
  int i = domains.find(domain_id);
  if (i < 0 || !domains.records[size_t(i)].valid) return;
  flag_a = domains.records[size_t(i)].info.bytes[14];
  flag_b = domains.records[size_t(i)].info.bytes[15];
}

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
}

void close_domain(uint32_t domain_id) {
  if (domain_id == 0) return;
  checked_lock hold(domain_lock);
  int i = domains.find(domain_id);
  if (i < 0) return;
  if (--domains.records[size_t(i)].open_count == 0) domains.remove(i, key_of_domain);
}

uint32_t domain_open_count(uint32_t domain_id) {
  checked_lock hold(domain_lock);
  int i = domains.find(domain_id);
  return i < 0 ? 0 : domains.records[size_t(i)].open_count;
}

void set_current_domain(const domain_key& key) {
  checked_lock hold(domain_lock);
  current_key = key;
}

void set_target_domain(const domain_key& key) {
  checked_lock hold(domain_lock);
  target_key = key;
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

bool get_area_domain_key(world_area area, domain_key& out) {
  checked_lock hold(area_domain_lock);
  int i = area_domains.find(world_area_key(area));
  if (i < 0) return false;
  out = area_domains.records[size_t(i)].key;
  return true;
}

void apply_area_command(area_command& c) {
  switch (c.kind) {
    case AREA_ENTER:
      enter_client_area(c);
      break;
    case AREA_LEAVE:
      leave_client_area(c.area);
      break;
    case AREA_DOMAIN_CHANGED: {
      int i = find_area_index(c.area);
      if (i >= 0) change_domain(client_areas.records[size_t(i)], c.domain);
      break;
    }
    default:
      break;
  }
}

void clear_world_tables() {
  client_areas.clear();
  clear_scene_world();
  {
    checked_lock hold(domain_lock);
    domains.clear();
    current_key = target_key = {};
  }
  checked_lock hold(area_domain_lock);
  area_domains.clear();
}
