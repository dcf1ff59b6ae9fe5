// Copying an object of 32 meshes and 192 textures into the inventory: every
// container read from the client cache and stored in INVENTORY.DB under its
// signature, then the object container and its item, in one transaction;
// beside SQLite reading the same blobs from a cache table and storing them
// in an inventory table in one transaction. Both on files, with full syncs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "client/cache/inventory_items.h"
#include "client/cache/object_copies.h"
#include "client/cache/received_objects.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "tables/inventory_keys_table.h"
#include "tables/schema_client.h"
#include "tests/world/mesh_builder.h"

namespace {

constexpr uint32_t meshes = 32, textures_per_mesh = 6, texture_bytes = 16384;

struct blob {
  uint8_t kind;
  uint8_t sign[16];
  std::vector<uint8_t> content;
};

// 192 textures (top-level blobs) and 32 meshes naming six each.
std::vector<blob> make_blobs() {
  std::vector<blob> out;
  for (uint32_t m = 0; m < meshes; ++m) {
    std::vector<uint8_t> part(96, 0);
    for (uint32_t t = 0; t < textures_per_mesh; ++t) {
      blob b{1, {}, std::vector<uint8_t>(texture_bytes)};
      for (uint32_t i = 0; i < texture_bytes; ++i) b.content[i] = uint8_t((i * 131) ^ (m * 7 + t));
      b.content[0] = 1;
      b.content[1] = b.content[7] = 0;
      sha256_of_buffer(b.content, b.sign);
      std::memcpy(part.data() + 16 * t, b.sign, 16);
      out.push_back(std::move(b));
    }
    // Slot 0 in the part record, the others in the sign sections.
    blob mb{0, {}, make_test_mesh({part}, true)};
    sha256_of_buffer(mb.content, mb.sign);
    out.push_back(std::move(mb));
  }
  return out;
}

std::vector<uint8_t> object_job(const std::vector<blob>& blobs) {
  std::vector<uint8_t> j(2689, 0);
  store_u32(j.data(), EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  store_u32(j.data() + 4, 1);
  uint8_t* header = j.data() + 45;
  uint32_t m = 0;
  for (const blob& b : blobs)
    if (b.kind == 0) {
      std::memcpy(header + copy_header::meshes + m * copy_header::mesh_entry_size +
                      copy_header::mesh_signature,
                  b.sign, 16);
      ++m;
    }
  header[copy_header::mesh_count] = uint8_t(m);
  std::memcpy(header + copy_header::name, "statue", 6);
  return j;
}

std::string file_of(const char* what) { return std::string("bench_copy_") + what + std::to_string(getpid()); }

void open_inventory(const std::string& name) {
  (void)db_delete_database(name);
  if (open_inventory_database(name.c_str()) != 0) std::abort();
  std::vector<uint8_t> keys(inventory_keys_table::row_size, 0xA5);
  if (db_begin_transaction(inventory_database) != 0 ||
      db_insert(inventory_tables[inventory_row::KEYS], keys) != 0 ||
      db_end_transaction(inventory_database) != 0)
    std::abort();
}

void BM_copy_object_into_inventory(benchmark::State& state) {
  std::vector<blob> blobs = make_blobs();
  std::vector<uint8_t> job = object_job(blobs);
  std::string cache = file_of("cache") + ".db", inventory = file_of("inv") + ".db";
  (void)db_delete_database(cache);
  if (open_cache_database(cache.c_str()) != 0) std::abort();
  if (db_begin_transaction(cache_database) != 0) std::abort();
  // Textures as their pages (no picture to decode here), meshes with their references.
  for (const blob& b : blobs)
    if (b.kind == 1 ? !store_container_pages(b.kind, b.sign, 0, b.content)
                    : !fetch_container_content(b.kind, b.sign, b.content))
      std::abort();
  if (db_end_transaction(cache_database) != 0) std::abort();
  recording_user_port port;
  set_user_port(&port);
  copies_put_job = [](std::span<const uint8_t>) { std::abort(); };  // all cached
  open_inventory(inventory);
  for (auto _ : state) {
    queue_received_object(job);
    state.PauseTiming();
    if (pending_copy_count() != 0) std::abort();
    // Every container landed (a texture and the last mesh, each once).
    if (db_begin_transaction(inventory_database) != 0) std::abort();
    uint32_t first = inventory_container_references(blobs.front().kind, blobs.front().sign),
             last = inventory_container_references(blobs.back().kind, blobs.back().sign);
    if (db_end_transaction(inventory_database) != 0) std::abort();
    if (first != 1 || last != 1) {
      std::fprintf(stderr, "references %u %u\n", first, last);
      std::abort();
    }
    (void)close_inventory_database();
    open_inventory(inventory);
    port.clear_window_calls();
    state.ResumeTiming();
  }
  set_user_port(nullptr);
  (void)close_inventory_database();
  (void)db_delete_database(inventory);
  (void)close_cache_database();
  (void)db_delete_database(cache);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blobs.size()) * texture_bytes);
}
BENCHMARK(BM_copy_object_into_inventory)->Unit(benchmark::kMillisecond);

// The same blobs: read from a cache table, written to an inventory table
// (with a reference count) in one transaction, then the object row.
void BM_sqlite_copy_same_blobs(benchmark::State& state) {
  std::vector<blob> blobs = make_blobs();
  std::string cache = file_of("sqlite_cache") + ".db", inventory = file_of("sqlite_inv") + ".db";
  unlink(cache.c_str());
  sqlite3* c = nullptr;
  sqlite3_open(cache.c_str(), &c);
  sqlite3_exec(c, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
               "CREATE TABLE cached(typ INTEGER, sign BLOB, content BLOB, PRIMARY KEY(typ, sign));",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* put = nullptr;
  sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(c, "INSERT INTO cached VALUES(?, ?, ?)", -1, &put, nullptr);
  for (const blob& b : blobs) {
    sqlite3_bind_int(put, 1, b.kind);
    sqlite3_bind_blob(put, 2, b.sign, 16, SQLITE_STATIC);
    sqlite3_bind_blob(put, 3, b.content.data(), int(b.content.size()), SQLITE_STATIC);
    sqlite3_step(put);
    sqlite3_reset(put);
  }
  sqlite3_finalize(put);
  sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* get = nullptr;
  sqlite3_prepare_v2(c, "SELECT content FROM cached WHERE typ = ? AND sign = ?", -1, &get, nullptr);
  auto open_inv = [&](sqlite3*& db) {
    unlink(inventory.c_str());
    sqlite3_open(inventory.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                 "CREATE TABLE containers(typ INTEGER, sign BLOB, refs INTEGER, content BLOB,"
                 " PRIMARY KEY(typ, sign));"
                 "CREATE TABLE items(key INTEGER PRIMARY KEY, parent INTEGER, kind INTEGER, sign BLOB,"
                 " name BLOB);",
                 nullptr, nullptr, nullptr);
  };
  sqlite3* inv = nullptr;
  open_inv(inv);
  uint64_t key = 100000;
  for (auto _ : state) {
    sqlite3_stmt* store = nullptr;
    sqlite3_stmt* item = nullptr;
    sqlite3_prepare_v2(inv,
                       "INSERT INTO containers VALUES(?, ?, 1, ?) ON CONFLICT(typ, sign) DO "
                       "UPDATE SET refs = refs + 1",
                       -1, &store, nullptr);
    sqlite3_prepare_v2(inv, "INSERT INTO items VALUES(?, 1, 2, ?, 'statue')", -1, &item, nullptr);
    sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(inv, "BEGIN", nullptr, nullptr, nullptr);
    std::vector<uint8_t> object(copy_header::size, 0);
    for (const blob& b : blobs) {
      sqlite3_bind_int(get, 1, b.kind);
      sqlite3_bind_blob(get, 2, b.sign, 16, SQLITE_STATIC);
      if (sqlite3_step(get) != SQLITE_ROW) std::abort();
      const void* data = sqlite3_column_blob(get, 0);
      int n = sqlite3_column_bytes(get, 0);
      // The signature is checked on the way in, as ours is.
      uint8_t check[16];
      sha256_of_buffer({static_cast<const uint8_t*>(data), size_t(n)}, check);
      if (std::memcmp(check, b.sign, 16) != 0) std::abort();
      sqlite3_bind_int(store, 1, b.kind);
      sqlite3_bind_blob(store, 2, b.sign, 16, SQLITE_STATIC);
      sqlite3_bind_blob(store, 3, data, n, SQLITE_TRANSIENT);
      sqlite3_step(store);
      sqlite3_reset(store);
      sqlite3_reset(get);
    }
    uint8_t sign[16];
    sha256_of_buffer(object, sign);
    sqlite3_bind_int(store, 1, 2);
    sqlite3_bind_blob(store, 2, sign, 16, SQLITE_STATIC);
    sqlite3_bind_blob(store, 3, object.data(), int(object.size()), SQLITE_STATIC);
    sqlite3_step(store);
    sqlite3_bind_int64(item, 1, int64_t(key++));
    sqlite3_bind_blob(item, 2, sign, 16, SQLITE_STATIC);
    sqlite3_step(item);
    sqlite3_exec(inv, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(store);
    sqlite3_finalize(item);
    state.PauseTiming();
    sqlite3_close(inv);
    open_inv(inv);
    state.ResumeTiming();
  }
  sqlite3_finalize(get);
  sqlite3_close(inv);
  sqlite3_close(c);
  unlink(inventory.c_str());
  unlink(cache.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blobs.size()) * texture_bytes);
}
BENCHMARK(BM_sqlite_copy_same_blobs)->Unit(benchmark::kMillisecond);

}  // namespace
