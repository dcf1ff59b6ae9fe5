// Random channel-6 event jobs through the cnet6 loop into a scratch client
// cache: no crash, no read past a job, and afterwards the cache passes its
// full check (indexes agree, reference counts equal the references held,
// every unreferenced container scheduled, the area count right) and
// INVENTORY.DB its own (the item tree whole, containers named by their
// content). The input
// is a series of records:
//   byte 0   what: 0..5 a job, 6 a notice (byte 1: 1..4), 7 the periodic
//            steps with the avatar moved (byte 1: its area), 8 a clean-up
//            slice a month later, 9 a channel-7 slow container reply
//   byte 1   the table row of a job (its type replaces the job's first four
//            bytes); of a slow reply its flags: bit 0 store only, bit 1 the
//            bytes as they are (else entries made of them), bit 2 the
//            entries wished for and requested first
//   byte 2   the job's length (times 4, plus byte 3 low bits)
//   ...      the job's bytes; areas and object numbers are folded onto a
//            few values so that events meet the same objects; a slow
//            reply's entries are pieces {kind, level, length, content},
//            signed with the hash of their content unless the kind's top
//            bit is set
// After each record both world queues are applied to the world tables.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/cache/area_interest.h"
#include "client/cache/cache_check.h"
#include "client/cache/inventory_check.h"
#include "client/app/user_port.h"
#include "client/cache/cache_cleanup.h"
#include "client/cache/cache_store.h"
#include "client/channels/channel6.h"
#include "client/channels/client_channels.h"
#include "client/channels/slow_containers.h"
#include "client/cache/container_replies.h"
#include "client/session/server_connection.h"
#include "client/world/command_queues.h"
#include "client/world/container_wishes.h"
#include "client/world/world_tables.h"
#include "client/session/teleport.h"
#include "net/crypto/sha2.h"
#include "core/little_endian.h"
#include "fuzz/fuzz_scratch.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tables/schema_client.h"

namespace {

constexpr int32_t server_session = 5;
recording_user_port port;
time_stamp stamp_now = 1000;
uint16_t avatar_area = 0;
uint32_t runs = 0;

void fold_job(std::vector<uint8_t>& job, const cnet6_row& row) {
  if (job.size() >= 6) {
    job[4] &= 1;
    job[5] &= 1;
  }
  if (row.rule == SIZE_ENTRIES)
    for (size_t at = 6; at + row.a <= job.size(); at += row.a) store_u16(job.data() + at, job[at] & 7);
  if (row.type == EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART && job.size() == 26) {
    store_u16(job.data() + 6, job[6] & 7);
    job[8] = uint8_t(job[8] % 4);
  }
  if (row.type == EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA && job.size() == 31) {
    for (size_t at : {8, 9, 12, 13}) job[at] &= 1;
    store_u16(job.data() + 10, job[10] & 7);
    store_u16(job.data() + 14, job[14] & 7);
  }
  if (row.type == EVENT_TYPE_AREAS_ENTERED && job.size() >= 16) {
    uint32_t n = uint32_t((job.size() - 16) / 2);
    store_u32(job.data() + 12, n);
    for (size_t at = 16; at < job.size(); ++at) job[at] &= 1;
  }
  // Signatures from a few values so that references meet.
  for (size_t at = 6; at < job.size(); ++at)
    if (job[at] > 3 && row.type != REPLY_TYPE_CONTAINERS) job[at] &= 3;
}

// The entries of a slow reply made from the record's bytes.
std::vector<uint8_t> slow_reply_of(uint8_t flags, std::span<const uint8_t> bytes) {
  std::vector<uint8_t> job(5, 0);
  store_u32(job.data(), REPLY_TYPE_CONTAINERS_SLOW);
  job[4] = flags & 1;
  if (flags & 2) {
    job.insert(job.end(), bytes.begin(), bytes.end());
    return job;
  }
  for (size_t at = 0; at + 3 <= bytes.size();) {
    uint8_t kind = bytes[at] & 0x7F, level = bytes[at + 1] & 3;
    bool own_sign = bytes[at] & 0x80;
    kind = uint8_t(kind % 13);
    size_t n = std::min<size_t>(size_t(bytes[at + 2]) * 4, bytes.size() - at - 3);
    std::span<const uint8_t> content = bytes.subspan(at + 3, n);
    uint8_t sign[16] = {};
    if (own_sign)
      std::memcpy(sign, content.data(), std::min<size_t>(16, content.size()));
    else
      sha256_of_buffer(content, sign);
    job.push_back(kind);
    job.push_back(level);
    job.insert(job.end(), sign, sign + 16);
    uint8_t length[4];
    store_u32(length, uint32_t(content.size()));
    job.insert(job.end(), length, length + 4);
    job.insert(job.end(), content.begin(), content.end());
    if (flags & 4) {
      uint8_t part = kind == 0 ? uint8_t(1 + (level & 1)) : level;
      (void)wish_container(kind, part, level % 3, sign);
      if (kind == 0 && (level & 2)) (void)wish_container(0, 3 - part, 0, sign);
    }
    at += 3 + n;
  }
  if (flags & 4) channel7_container_step();
  return job;
}

// Both worlds take what the record posted.
void apply_world_commands() {
  while (std::unique_ptr<area_command> c = area_command_queue().pop()) apply_area_command(*c);
  while (std::unique_ptr<object_command> c = object_command_queue().pop()) apply_object_command(*c);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_scratch::make_paths_absolute(argc, argv);
  std::string folder = fuzz_scratch::make_folder_removed_at_exit("/tmp/kerova-fuzz-cache-XXXXXX");
  const char* pattern = folder.c_str();
  if (chdir(pattern) != 0) std::abort();
  if (open_cache_database(cache_database_file_name) != 0) std::abort();
  // Ready-to-send runs the upload steps in their inventory transactions.
  if (open_inventory_database(inventory_database_file_name) != 0) std::abort();
  set_user_port(&port);
  server_connection.connection_id = server_session;
  server_connection.local_server_id = 1;
  cnet6_disconnect = [](int32_t, bool) {};
  send_area_request = [](std::span<const uint8_t>) {};
  cache_clock = {[] { return stamp_now++; }, [] { return uint32_t(0); }};
  cache_free_space = [] { return UINT64_MAX; };
  for (uint8_t c = 1; c < container_reply_classes; ++c) note_container_request(c);
  area_inputs.read_areas = [](uint16_t& own, uint16_t& camera) { own = camera = avatar_area; };
  create_area_interest_tables();
  channel7_container_work = true;
  send_slow_request_job = [](std::span<const uint8_t>) { return true; };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const cnet6_row> table = cnet6_table();
  size_t at = 0;
  while (at + 4 <= size) {
    uint8_t what = data[at] % 10;
    if (what == 9) {
      uint8_t flags = data[at + 1];
      size_t length = size_t(data[at + 2]) * 4 + (data[at + 3] & 3);
      at += 4;
      length = std::min(length, size - at);
      std::vector<uint8_t> job = slow_reply_of(flags, {data + at, length});
      at += length;
      apply_world_commands();
      if (dispatch_client_job(7, server_session, job) < 0) std::abort();
      apply_world_commands();
      continue;
    }
    if (what == 6) {
      cnet6_treat_notice(1 + data[at + 1] % 4, server_session);
      apply_world_commands();
      at += 2;
      continue;
    }
    if (what == 7) {
      area_interest.active = true;
      avatar_area = make_area_key(data[at + 1] & 3, data[at + 1] >> 6);
      area_inputs.frame += 16;
      update_area_interest_step();
      apply_world_commands();
      at += 2;
      continue;
    }
    if (what == 8) {
      cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
      stamp_now += container_age_limit + 1;
      (void)periodic_cleanup_cache();
      at += 2;
      continue;
    }
    const cnet6_row& row = table[data[at + 1] % table.size()];
    size_t length = size_t(data[at + 2]) * 4 + (data[at + 3] & 3);
    at += 4;
    length = std::min(length, size - at);
    std::vector<uint8_t> job(data + at, data + at + length);
    at += length;
    if (job.size() >= 4) store_u32(job.data(), row.type);
    fold_job(job, row);
    cnet6_treat_job(server_session, std::move(job));
    apply_world_commands();
  }
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  apply_world_commands();
  clear_world_command_queues();
  clear_world_tables();
  clear_container_wishes();
  clear_slow_container_requests();
  (void)take_world_jobs();
  port.messages.clear();
  port.clear_window_calls();
  std::string problems = check_client_cache();
  if (!problems.empty()) {
    fprintf(stderr, "cache check failed:\n%s", problems.c_str());
    std::abort();
  }
  problems = check_inventory_database();
  if (!problems.empty()) {
    fprintf(stderr, "inventory check failed:\n%s", problems.c_str());
    std::abort();
  }
  // A fresh cache now and then keeps the walk of the check short.
  if (++runs % 256 == 0) {
    (void)close_cache_database();
    (void)db_delete_database(cache_database_file_name);
    if (open_cache_database(cache_database_file_name) != 0) std::abort();
    create_area_interest_tables();
    area_interest = {};
  }
  return 0;
}
