// The worn-object events from the server: arbitrary bytes cut into jobs of
// the five rows' exact lengths and fed to their handlers, on a scratch
// inventory whose few worn objects (and worn textures in folders) are put
// back on before each input. Every handler returns 0, a reply is 2164
// bytes on channel 6, the combined restrictions stay sound (no negative or
// NaN float, 999999.0 at most), and INVENTORY.DB passes its full check.
// The input: per job
//   byte 0     the handler (mod 5)
//   then the job's bytes after its type (zero-filled where the input ends).
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "client/cache/inventory_check.h"
#include "client/cache/inventory_items.h"
#include "client/cache/uploads.h"
#include "client/cache/worn_data.h"
#include "client/cache/worn_items.h"
#include "client/session/appearance.h"
#include "core/little_endian.h"
#include "db/transaction_guard.h"
#include "fuzz/fuzz_scratch.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"

namespace {

namespace it = inventory_item;

using handler = int (*)(uint8_t, int32_t, std::span<const uint8_t>);
struct row {
  handler treat;
  uint32_t type;
  size_t size;
};
const row rows[] = {
    {treat_event_unwear_simple_containers, EVENT_TYPE_UNWEAR_SIMPLE_CONTAINERS, 45},
    {treat_event_block_worn_attachment, EVENT_TYPE_BLOCK_WORN_ATTACHMENT, 40},
    {treat_event_save_data_in_inventory, EVENT_TYPE_SAVE_DATA_IN_INVENTORY, 2160},
    {treat_event_load_data_from_inventory, EVENT_TYPE_LOAD_DATA_FROM_INVENTORY, 120},
    {treat_event_unwear_object, EVENT_TYPE_UNWEAR_OBJECT, 9},
};
constexpr size_t row_count = sizeof rows / sizeof rows[0];

recording_user_port port;
struct worn_one {
  uint32_t slot;
  uint64_t key;
  uint8_t sign[16];
};
std::vector<worn_one> objects;
std::vector<uint64_t> textures;
uint32_t inputs = 0;

void sign_of(const std::vector<uint8_t>& c, uint8_t out[16]) { sha256_of_buffer(c, out); }

void build_inventory() {
  db_transaction t;
  if (t.begin(inventory_database) != 0) std::abort();
  ensure_inventory_folder(INVENTORY_ROOT);
  ensure_inventory_folder(FOLDER_TRASH);
  ensure_inventory_folder(FOLDER_OBJECTS);
  uint8_t name[32] = {};
  std::memcpy(name, "box", 3);
  uint64_t box = create_inventory_item(inventory_kind_folder, nullptr, name, INVENTORY_ROOT);
  uint64_t inner = create_inventory_item(inventory_kind_folder, nullptr, name, box);
  for (uint32_t slot : {0u, 1u, 7u, 31u}) {
    std::vector<uint8_t> o(2640, 0);
    store_u16(o.data() + 22, 5);
    store_u32(o.data() + 100, slot + 1);
    worn_one w{slot, 0, {}};
    sign_of(o, w.sign);
    if (!store_inventory_container(2, w.sign, o)) std::abort();
    std::snprintf(reinterpret_cast<char*>(name), sizeof name, "obj%u", slot);
    new_inventory_item f;
    f.temporary = slot == 7 ? 1 : 0;
    w.key = create_inventory_item(2, w.sign, name, slot == 31 ? inner : FOLDER_OBJECTS, f);
    objects.push_back(w);
  }
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> c{uint8_t(i), 1, 2, 3};
    uint8_t s[16];
    sign_of(c, s);
    if (!store_inventory_container(i == 3 ? 9 : 1, s, c)) std::abort();
    std::snprintf(reinterpret_cast<char*>(name), sizeof name, i == 0 ? "Hat" : "t%d", i);
    new_inventory_item f;
    f.temporary = i == 2 ? 1 : 0;
    textures.push_back(create_inventory_item(i == 3 ? 9 : 1, s, name, i == 1 ? inner : box, f));
  }
  if (t.commit() != 0) std::abort();
}

// The objects and textures worn again, the table as collected.
void wear_again() {
  {
    std::lock_guard g(worn_attachments.lock);
    for (worn_attachment& e : worn_attachments.entries) e = worn_attachment{};
    worn_attachments.count = 0;
    worn_attachments.parts = 0;
    for (const worn_one& w : objects) {
      worn_attachment& e = worn_attachments.entries[w.slot];
      e.used = 1;
      e.item_key = w.key;
      std::memcpy(e.sign, w.sign, 16);
      e.parts = 5;
      ++worn_attachments.count;
      worn_attachments.parts += 5;
    }
  }
  db_transaction t;
  if (t.begin(inventory_database) != 0) std::abort();
  auto worn = [](uint64_t key) {
    uint8_t r[it::size];
    if (read_inventory_item(key, r) != 0) std::abort();
    r[it::worn] = 1;
    r[it::body_part] = uint8_t(key % 6);
    r[it::layer] = uint8_t(key % 5);
    update_inventory_item(r);
  };
  for (const worn_one& w : objects) worn(w.key);
  for (uint64_t k : textures) worn(k);
  if (t.commit() != 0) std::abort();
}

void check_combined() {
  blocking_parameters b = combined_blocking();
  for (float f : {b.walking_speed, b.camera_distance, b.touch_distance, b.radar_distance, b.camera_angle})
    if (!(f >= 0.0f && f <= 999999.0f)) std::abort();
  if (b.key != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_scratch::make_paths_absolute(argc, argv);
  std::string folder = fuzz_scratch::make_folder_removed_at_exit("/tmp/kerova-fuzz-worn-XXXXXX");
  if (chdir(folder.c_str()) != 0) std::abort();
  if (open_cache_database(cache_database_file_name) != 0) std::abort();
  if (open_inventory_database(inventory_database_file_name) != 0) std::abort();
  set_user_port(&port);
  worn_put_job = [](uint32_t channel, std::span<const uint8_t> job) {
    if (channel != 6 || job.size() != 2164 || load_u32(job.data()) != REQUEST_TYPE_DATA_FROM_INVENTORY)
      std::abort();
  };
  upload_put_job = [](std::span<const uint8_t>) {};
  upload_signal_ready = [] {};
  // The look is not rebuilt here: the first skin thread waits for a
  // deadline that never comes (the later ones leave at once, as one
  // waits already), and the shape threads find no shape.
  appearance_tick = [] { return 0u; };
  appearance_sleep_ms = [](uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  compute_own_shape = [](uint8_t[16]) { return false; };
  appearance_put_job = [](uint8_t, int32_t, std::span<const uint8_t>) {};
  build_inventory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wear_again();
  size_t at = 0;
  for (int jobs = 0; at < size && jobs < 16; ++jobs) {
    const row& r = rows[data[at++] % row_count];
    std::vector<uint8_t> job(r.size, 0);
    store_u32(job.data(), r.type);
    size_t n = std::min(r.size - 4, size - at);
    std::memcpy(job.data() + 4, data + at, n);
    at += n;
    if (r.treat(6, 5, job) != 0) std::abort();
    check_combined();
  }
  drop_pending_uploads();
  (void)take_inventory_notifications();
  port.clear_window_calls();
  if (++inputs % 64 == 0) {
    std::string problems = check_inventory_database();
    if (!problems.empty()) {
      std::fprintf(stderr, "INVENTORY.DB: %s\n", problems.c_str());
      std::abort();
    }
  }
  return 0;
}
