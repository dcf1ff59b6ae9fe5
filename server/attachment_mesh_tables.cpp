#include "server/attachment_mesh_tables.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "net/job_types.h"
#include "server/sessions.h"
#include "server/worn_attachments.h"
#include "world/world.h"

namespace {

namespace me = attachment_mesh_entry;

// Empty: the slot has no table. Sized mesh count x 81 otherwise.
std::vector<uint8_t> tables[SESSION_COUNT][WORN_SLOTS];

uint8_t* slot_bytes(int32_t session, uint32_t slot) {
  fatal_check(session >= 0 && session < SESSION_COUNT && slot < WORN_SLOTS,
              "attachment mesh table: session or slot");
  return avatar_appearance_records[session].bytes + APPEARANCE_WORN_ATTACHMENTS +
         worn_slot::size * slot;
}

std::vector<uint8_t>* table_of_id(uint32_t id) {
  if (id < worn_attachment_first) return nullptr;
  // The id names one wear: an id of the slot's former occupant finds nothing.
  int32_t session = attachment_id_session(id);
  if (uint16_t(id >> 8) != wearer_avatar_id(session)) return nullptr;
  std::vector<uint8_t>& t = tables[attachment_id_session(id)][attachment_id_slot(id)];
  return t.empty() ? nullptr : &t;
}

}  // namespace

bool load_attachment_mesh_table(const uint8_t signature[16], int32_t session, uint32_t slot,
                                attachment_header_values& out) {
  release_slot_mesh_table(session, slot);
  out = {};
  if (!test_container_exists(CONTAINER_OBJECT, signature)) return false;
  std::vector<uint8_t> c = retrieve_container(CONTAINER_OBJECT, signature, 0);
  if (c.size() < object_header::size) return false;
  object_container_view v = unpack_object_container(c);
  out.at_108 = load_u16(v.header.data() + 108);
  out.mesh_count = std::min<uint32_t>(v.header[object_header::mesh_count], max_object_meshes);
  out.at_110 = load_u16(v.header.data() + 110);
  bool scripted = false;
  for (uint32_t i = 0; i < v.count && !scripted; ++i)
    scripted = v.entries[size_t(i) * object_container_item_size + 4] == script_item::script_type;
  if (!scripted || out.mesh_count == 0) return true;
  std::vector<uint8_t>& t = tables[session][slot];
  t.assign(size_t(out.mesh_count) * me::size, 0);
  for (uint32_t m = 0; m < out.mesh_count; ++m) {
    const uint8_t* mesh =
        v.header.data() + object_header::meshes + object_header::mesh_entry_size * m;
    uint8_t* e = t.data() + size_t(m) * me::size;
    std::memcpy(e + me::mesh_bytes, mesh + 14, 15);
    std::memcpy(e + me::options, mesh + 30, 32);
  }
  slot_bytes(session, slot)[worn_slot::has_mesh_table] = 1;
  return true;
}

void release_slot_mesh_table(int32_t session, uint32_t slot) {
  uint8_t* s = slot_bytes(session, slot);
  std::vector<uint8_t>().swap(tables[session][slot]);
  s[worn_slot::has_mesh_table] = 0;
}

uint8_t* find_attachment_mesh_table(uint32_t id, uint32_t mesh_index) {
  std::vector<uint8_t>* t = table_of_id(id);
  if (t == nullptr || mesh_index >= t->size() / me::size) return nullptr;
  uint8_t* e = t->data() + size_t(mesh_index) * me::size;
  e[me::set] = 1;
  e[me::changed] = 1;
  return e;
}

void release_attachment_mesh_table(uint32_t id) {
  if (id < worn_attachment_first) return;
  send_attachment_mesh_changes(attachment_id_slot(id), attachment_id_session(id));
}

void build_attachment_change_event(uint8_t out[EVENT_TYPE_ATTACHMENT_CHANGE_SIZE],
                                   uint16_t avatar_id, uint32_t slot, uint32_t mesh_index,
                                   const uint8_t entry[me::size]) {
  store_u32(out, EVENT_TYPE_ATTACHMENT_CHANGE);
  store_u16(out + 4, avatar_id);
  store_u32(out + 6, slot);
  store_u32(out + 10, mesh_index);
  std::memcpy(out + 14, entry + me::mesh_bytes, me::size - me::mesh_bytes);
}

void send_attachment_mesh_changes(uint32_t slot, int32_t session) {
  if (slot >= WORN_SLOTS || session < 0 || session >= SESSION_COUNT) return;
  std::vector<uint8_t>& t = tables[session][slot];
  if (slot_bytes(session, slot)[worn_slot::in_use] == 0 ||
      session_ignores_world_requests(session_records[session]) || t.empty())
    return;
  int32_t near[PROXIMITY_SESSIONS];
  int n = collect_nearby_sessions(session, PROXIMITY_SESSIONS, near);
  uint16_t avatar = wearer_avatar_id(session);
  for (uint32_t m = 0; m < t.size() / me::size; ++m) {
    uint8_t* e = t.data() + size_t(m) * me::size;
    if (e[me::changed] == 0) continue;
    e[me::changed] = 0;
    uint8_t job[EVENT_TYPE_ATTACHMENT_CHANGE_SIZE];
    build_attachment_change_event(job, avatar, slot, m, e);
    world_put_job(2, uint32_t(session), job);
    for (int i = 0; i < n; ++i)
      if (near[i] != session) world_put_job(2, uint32_t(near[i]), job);
  }
}

std::span<const uint8_t> attachment_mesh_entries(int32_t session, uint32_t slot) {
  if (session < 0 || session >= SESSION_COUNT || slot >= WORN_SLOTS) return {};
  return tables[session][slot];
}

bool get_attachment_particle_signature(uint32_t id, uint32_t mesh_index, uint8_t out[16]) {
  std::vector<uint8_t>* t = table_of_id(id);
  if (t == nullptr || mesh_index >= t->size() / me::size) return false;
  std::memcpy(out, t->data() + size_t(mesh_index) * me::size + me::particle, 16);
  return true;
}

void set_attachment_particle_signature(uint32_t id, uint32_t mesh_index,
                                       const uint8_t signature[16]) {
  if (uint8_t* e = find_attachment_mesh_table(id, mesh_index))
    std::memcpy(e + me::particle, signature, 16);
}

void end_worn_particle_emission(uint32_t id, uint32_t mesh_index) {
  uint8_t old[16];
  if (!get_attachment_particle_signature(id, mesh_index, old) || signature_is_zero(old)) return;
  static constexpr uint8_t none[16] = {};
  set_attachment_particle_signature(id, mesh_index, none);
  release_attachment_mesh_table(id);
}

void reset_attachment_mesh_tables() {
  for (auto& session : tables)
    for (auto& t : session) std::vector<uint8_t>().swap(t);
}
