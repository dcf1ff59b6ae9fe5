// The scratch client cache with an inventory beside it for the copy, given
// item and received object tests: the user's own id in KEYS record 0, the
// window calls recorded, the jobs sent to the server kept, and builders of
// object headers, containers and replies.
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/animation_slots.h"
#include "client/cache/container_replies.h"
#include "client/cache/export_queue.h"
#include "client/cache/given_items.h"
#include "client/cache/inventory_check.h"
#include "client/cache/inventory_items.h"
#include "client/cache/object_copies.h"
#include "client/cache/received_objects.h"
#include "client/ui/edit_object_state.h"
#include "client/cache/uploads.h"
#include "core/os_services.h"
#include "db/transaction_guard.h"
#include "tables/inventory_keys_table.h"
#include "tests/client/cache_test_util.h"
#include "tests/world/mesh_builder.h"

using sign16 = std::array<uint8_t, 16>;

class copies_scratch_test : public cache_scratch_test {
 protected:
  static inline std::vector<std::vector<uint8_t>> sent;
  recording_user_port port;
  static inline const sign16 me = {0xAA, 0xBB, 0xCC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  static inline const sign16 someone = {0x11, 0x22, 0x33, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

  void SetUp() override {
    cache_scratch_test::SetUp();
    ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
    std::vector<uint8_t> keys(inventory_keys_table::row_size, 0);
    std::memcpy(keys.data() + keys.size() - 16, me.data(), 16);
    in_inventory([&] { ASSERT_EQ(db_insert(inventory_tables[inventory_row::KEYS], keys), 0); });
    sent.clear();
    copies_put_job = [](std::span<const uint8_t> j) { sent.emplace_back(j.begin(), j.end()); };
    set_user_port(&port);
    drop_pending_copies();
    clear_given_item_requests();
    clear_export_queue(ready_exports);
    (void)item_notices().take_all();
    (void)take_inventory_notifications();
    {
      std::lock_guard<std::mutex> g(animation_slots.lock);
      for (auto& s : animation_slots.overrides) s.fill(0);
      for (auto& s : animation_slots.personal_a) s.fill(0);
      for (auto& s : animation_slots.pair_a) s.fill(0);
      for (auto& s : animation_slots.pair_b) s.fill(0);
    }
    {
      std::lock_guard<std::mutex> g(server_text_window.lock);
      server_text_window.text.clear();
      server_text_window.open = false;
      server_text_window.countdown = 0;
    }
    interface_language = 1;
  }
  void TearDown() override {
    EXPECT_EQ(check_inventory_database(), "");
    drop_pending_copies();
    clear_given_item_requests();
    clear_export_queue(ready_exports);
    set_user_port(nullptr);
    (void)close_inventory_database();
    cache_scratch_test::TearDown();
  }

  template <class F>
  static void in_inventory(F f) {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    f();
    ASSERT_EQ(t.commit(), 0);
  }

  static sign16 sign_of(const std::vector<uint8_t>& c) {
    uint8_t d[32];
    SHA256(c.data(), c.size(), d);
    sign16 s;
    std::memcpy(s.data(), d, 16);
    return s;
  }
  // A texture blob header: format 1, its own level and its top level.
  static std::vector<uint8_t> texture(uint8_t level, uint8_t top, uint32_t seed) {
    std::vector<uint8_t> t = bytes_of(64, seed);
    t[0] = 1;
    t[1] = level;
    t[7] = top;
    return t;
  }
  static std::vector<uint8_t> mesh_naming(std::vector<sign16> textures) {
    std::vector<std::vector<uint8_t>> parts;
    for (const sign16& t : textures) {
      std::vector<uint8_t> p(96, 0);
      std::memcpy(p.data(), t.data(), 16);
      parts.push_back(p);
    }
    return make_test_mesh(parts);
  }
  // Into the client cache at a level, as a reply would have stored it (a
  // texture's pages as they are, other kinds with their references).
  static void cache_put(uint8_t kind, const sign16& s, uint8_t lod, const std::vector<uint8_t>& c) {
    with_transaction([&] {
      if (kind == 1)
        ASSERT_TRUE(store_container_pages(kind, s.data(), lod, c));
      else
        ASSERT_TRUE(fetch_container_content(kind, s.data(), c));
    });
  }
  static std::vector<uint8_t> header_with(std::vector<sign16> meshes, const sign16& owner,
                                          uint16_t permissions = 0x04C0) {
    std::vector<uint8_t> h(copy_header::size, 0);
    h[copy_header::mesh_count] = uint8_t(meshes.size());
    for (size_t i = 0; i < meshes.size(); ++i)
      std::memcpy(h.data() + copy_header::meshes + i * copy_header::mesh_entry_size +
                      copy_header::mesh_signature,
                  meshes[i].data(), 16);
    std::memcpy(h.data() + copy_header::owner, owner.data(), 16);
    std::memcpy(h.data() + copy_header::name, "own name", 8);
    store_u16(h.data() + copy_header::date_taken, 3000);
    store_u16(h.data() + copy_header::permissions, permissions);
    store_u32(h.data() + copy_header::value, 777);
    return h;
  }
  static std::vector<uint8_t> item_entry(uint32_t number, uint8_t kind, const sign16& s) {
    std::vector<uint8_t> e(80, 0);
    store_u32(e.data(), number);
    e[4] = kind;
    std::memcpy(e.data() + 6, "item", 4);
    std::memcpy(e.data() + 40, s.data(), 16);
    return e;
  }
  // EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS.
  static std::vector<uint8_t> received_job(uint32_t mode, const std::vector<uint8_t>& header,
                                           const std::vector<std::vector<uint8_t>>& items,
                                           uint8_t special = 0, const char* name = "given name") {
    std::vector<uint8_t> j(2689, 0);
    store_u32(j.data(), EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
    store_u32(j.data() + 4, mode);
    j[8] = special;
    std::memcpy(j.data() + 9, name, std::strlen(name));
    store_u32(j.data() + 41, 4242);
    std::memcpy(j.data() + 45, header.data(), copy_header::size);
    store_u32(j.data() + 2685, uint32_t(items.size()));
    for (const auto& e : items) j.insert(j.end(), e.begin(), e.end());
    return j;
  }
  // REPLY_TYPE_CONTAINERS of a class.
  struct reply_entry {
    uint8_t kind;
    uint8_t lod;
    sign16 sign;
    std::vector<uint8_t> content;
  };
  static std::vector<uint8_t> reply(uint8_t cls, const std::vector<reply_entry>& entries) {
    std::vector<uint8_t> j(5, 0);
    store_u32(j.data(), REPLY_TYPE_CONTAINERS);
    j[4] = cls;
    for (const reply_entry& e : entries) {
      j.push_back(e.kind);
      j.push_back(e.lod);
      j.insert(j.end(), e.sign.begin(), e.sign.end());
      uint8_t n[4];
      store_u32(n, uint32_t(e.content.size()));
      j.insert(j.end(), n, n + 4);
      j.insert(j.end(), e.content.begin(), e.content.end());
    }
    return j;
  }
  // The jobs sent of a type.
  static std::vector<std::vector<uint8_t>> sent_of(uint32_t type) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& j : sent)
      if (j.size() >= 4 && load_u32(j.data()) == type) out.push_back(j);
    return out;
  }
  // The {kind, sign} entries of a LOAD_CONTAINERS request.
  static std::vector<std::pair<uint8_t, sign16>> request_entries(const std::vector<uint8_t>& j) {
    std::vector<std::pair<uint8_t, sign16>> out;
    for (size_t at = 5; at + 18 <= j.size(); at += 18) {
      sign16 s;
      std::memcpy(s.data(), j.data() + at + 2, 16);
      EXPECT_EQ(j[at + 1], 255);
      out.emplace_back(j[at], s);
    }
    return out;
  }
  // The keys of a folder's children, in chain order.
  static std::vector<uint64_t> children(uint64_t folder) {
    std::vector<uint64_t> keys;
    in_inventory([&] {
      uint8_t row[inventory_item::size];
      if (read_inventory_item(folder, row) != 0) return;
      for (uint64_t k = inventory_item::get_first_child(row); k != inventory_item::none;
           k = inventory_item::get_next(row)) {
        ASSERT_EQ(read_inventory_item(k, row), 0);
        keys.push_back(k);
        if (keys.size() > 1000) break;
      }
    });
    return keys;
  }
  static std::vector<uint8_t> item_row(uint64_t key) {
    std::vector<uint8_t> row(inventory_item::size, 0);
    in_inventory([&] { EXPECT_EQ(read_inventory_item(key, row.data()), 0); });
    return row;
  }
  static std::vector<uint8_t> inventory_content(uint8_t kind, const sign16& s) {
    std::vector<uint8_t> c;
    in_inventory([&] {
      bool found = false;
      c = read_inventory_container(kind, s.data(), found);
      if (!found) c.clear();
    });
    return c;
  }
  static uint32_t references(uint8_t kind, const sign16& s) {
    uint32_t n = 0;
    in_inventory([&] { n = inventory_container_references(kind, s.data()); });
    return n;
  }
  std::string window_text() {
    std::lock_guard<std::mutex> g(server_text_window.lock);
    return server_text_window.text;
  }
};
