// The worn-attachment table from the inventory tree (depth first, 32
// objects, 8000 parts), wearing and taking off, the escape with
// REQUEST_TYPE_CHEATOUT, the worn marks, the popup's name, the container
// lists of an attach upload, the reference walk and the item paths.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/inventory_items.h"
#include "client/cache/uploads.h"
#include "client/cache/worn_items.h"
#include "client/session/appearance.h"
#include "client/session/own_position.h"
#include "db/transaction_guard.h"
#include "tests/client/cache_test_util.h"
#include "tests/world/mesh_builder.h"

namespace {

namespace it = inventory_item;

std::vector<std::vector<uint8_t>> sent;      // worn_put_job: {channel byte, job...}
std::vector<std::vector<uint8_t>> uploaded;  // upload_put_job

class worn_items : public cache_scratch_test {
 protected:
  recording_user_port port;

  void SetUp() override {
    cache_scratch_test::SetUp();
    ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
    set_user_port(&port);
    sent.clear();
    uploaded.clear();
    saved_worn_put = worn_put_job;
    saved_upload_put = upload_put_job;
    saved_signal = upload_signal_ready;
    upload_put_job = [](std::span<const uint8_t> j) { uploaded.emplace_back(j.begin(), j.end()); };
    worn_put_job = [](uint32_t channel, std::span<const uint8_t> job) {
      std::vector<uint8_t> j{uint8_t(channel)};
      j.insert(j.end(), job.begin(), job.end());
      sent.push_back(j);
    };
    upload_signal_ready = [] {};
    drop_pending_uploads();
    (void)take_inventory_notifications();
    {
      std::lock_guard g(worn_attachments.lock);
      for (worn_attachment& e : worn_attachments.entries) e = worn_attachment{};
      worn_attachments.count = 0;
      worn_attachments.parts = 0;
    }
    begin();
    ensure_inventory_folder(INVENTORY_ROOT);
    ensure_inventory_folder(FOLDER_TRASH);
  }
  void TearDown() override {
    if (transaction.is_open()) {
      ASSERT_EQ(transaction.commit(), 0);
    }
    // A skin thread the worn marks started ends before its databases close.
    for (int i = 0; i < 6000 && appearance_threads_alive() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(appearance_threads_alive(), 0u);
    drop_pending_uploads();
    worn_put_job = saved_worn_put;
    upload_put_job = saved_upload_put;
    upload_signal_ready = saved_signal;
    set_user_port(nullptr);
    (void)close_inventory_database();
    cache_scratch_test::TearDown();
  }

  db_transaction transaction;
  void (*saved_worn_put)(uint32_t, std::span<const uint8_t>) = nullptr;
  void (*saved_upload_put)(std::span<const uint8_t>) = nullptr;
  void (*saved_signal)() = nullptr;
  void begin() { ASSERT_EQ(transaction.begin(inventory_database), 0); }
  void commit() { ASSERT_EQ(transaction.commit(), 0); }

  static std::array<uint8_t, 32> name_of(const std::string& text) {
    std::array<uint8_t, 32> n{};
    std::memcpy(n.data(), text.data(), std::min<size_t>(32, text.size()));
    return n;
  }
  static std::string name_in(const uint8_t* name) {
    return std::string(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<const char*>(name), 32));
  }
  static std::array<uint8_t, 16> sign_of(const std::vector<uint8_t>& c) {
    uint8_t d[32];
    SHA256(c.data(), c.size(), d);
    std::array<uint8_t, 16> s;
    std::memcpy(s.data(), d, 16);
    return s;
  }
  // Stores the content; its signature (OpenSSL's SHA-256).
  static std::array<uint8_t, 16> store(uint8_t kind, const std::vector<uint8_t>& c) {
    std::array<uint8_t, 16> s = sign_of(c);
    EXPECT_TRUE(store_inventory_container(kind, s.data(), c));
    return s;
  }
  // An object container: the header with its parts at 22, its meshes, then
  // 80-byte item entries {kind at 4, signature at 40}.
  static std::vector<uint8_t> object_of(uint16_t parts, uint32_t seed,
                                        const std::vector<std::array<uint8_t, 16>>& meshes = {},
                                        const std::vector<container_ref>& items = {}) {
    std::vector<uint8_t> o(2640 + 80 * items.size(), 0);
    store_u16(o.data() + 22, parts);
    store_u32(o.data() + 100, seed);  // a content of its own
    o[143] = uint8_t(meshes.size());
    for (size_t m = 0; m < meshes.size(); ++m) std::memcpy(o.data() + 144 + 78 * m + 62, meshes[m].data(), 16);
    for (size_t i = 0; i < items.size(); ++i) {
      o[2640 + 80 * i + 4] = items[i].typ;
      std::memcpy(o.data() + 2640 + 80 * i + 40, items[i].sign, 16);
    }
    return o;
  }
  // A worn object item whose container is stored (unless told not to).
  static uint64_t worn_object(const std::string& name, uint64_t folder, uint16_t parts, uint32_t seed,
                              bool stored = true) {
    std::vector<uint8_t> o = object_of(parts, seed);
    std::array<uint8_t, 16> s = stored ? store(2, o) : sign_of(o);
    uint64_t key = create_inventory_item(2, s.data(), name_of(name).data(), folder);
    set_byte(key, it::worn, 1);
    return key;
  }
  static uint64_t folder(const std::string& name, uint64_t in) {
    return create_inventory_item(inventory_kind_folder, nullptr, name_of(name).data(), in);
  }
  static void set_byte(uint64_t key, uint32_t at, uint8_t v) {
    uint8_t row[it::size];
    ASSERT_EQ(read_inventory_item(key, row), 0);
    row[at] = v;
    update_inventory_item(row);
  }
  static std::vector<uint8_t> item(uint64_t key) {
    std::vector<uint8_t> row(it::size);
    EXPECT_EQ(read_inventory_item(key, row.data()), 0);
    return row;
  }
  static std::vector<std::string> table_names() {
    std::vector<std::string> out;
    for (const worn_attachment& e : worn_attachments.entries)
      if (e.used) out.push_back(name_in(e.name));
    return out;
  }
};

TEST_F(worn_items, forty_worn_objects_give_the_first_32_found_depth_first) {
  // Depth-first order w00..w39: a folder of w00..w09 and a folder of
  // w10..w19, w20..w29 at the top, a last folder of w30..w39. Items go in
  // first in their folder, so each chain is made from its end.
  auto name = [](int i) {
    char n[8];
    std::snprintf(n, sizeof n, "w%02d", i);
    return std::string(n);
  };
  uint64_t last = folder("last", INVENTORY_ROOT);
  for (int i = 39; i >= 30; --i) worn_object(name(i), last, 10, uint32_t(i));
  for (int i = 29; i >= 20; --i) worn_object(name(i), INVENTORY_ROOT, 10, uint32_t(i));
  uint64_t first = folder("first", INVENTORY_ROOT);
  uint64_t inner = folder("inner", first);
  for (int i = 19; i >= 10; --i) worn_object(name(i), inner, 10, uint32_t(i));
  for (int i = 9; i >= 0; --i) worn_object(name(i), first, 10, uint32_t(i));
  // Not worn, or no object: not collected.
  uint64_t loose = worn_object("loose", first, 10, 99);
  set_byte(loose, it::worn, 0);
  uint64_t texture = create_inventory_item(1, sign_of({1}).data(), name_of("tex").data(), first);
  set_byte(texture, it::worn, 1);
  commit();

  collect_worn_attachments();
  std::vector<std::string> expected;
  for (int i = 0; i < 32; ++i) expected.push_back(name(i));
  EXPECT_EQ(table_names(), expected);
  EXPECT_EQ(worn_attachments.count, 32u);
  EXPECT_EQ(worn_attachments.parts, 320u);
  begin();
}

TEST_F(worn_items, parts_stay_within_8000_and_a_missing_container_is_skipped) {
  // Chain order a, b, gone, c, d (made from the end).
  worn_object("d", INVENTORY_ROOT, 1500, 4);
  worn_object("c", INVENTORY_ROOT, 3000, 3);
  worn_object("gone", INVENTORY_ROOT, 10, 5, false);
  uint64_t b = worn_object("b", INVENTORY_ROOT, 3000, 2);
  uint64_t a = worn_object("a", INVENTORY_ROOT, 3000, 1);
  set_byte(b, it::attachment_state, 7);
  commit();
  collect_worn_attachments();
  EXPECT_EQ(table_names(), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(worn_attachments.parts, 7500u);
  EXPECT_EQ(worn_attachments.count, 3u);
  const worn_attachment& e0 = worn_attachments.entries[0];
  EXPECT_EQ(e0.item_key, a);
  EXPECT_EQ(e0.parts, 3000u);
  EXPECT_EQ(e0.state, 0);
  EXPECT_EQ(std::memcmp(e0.sign, item(a).data() + it::signature, 16), 0);
  EXPECT_EQ(worn_attachments.entries[1].state, -2);
  begin();
}

TEST_F(worn_items, wear_0_frees_the_slot_and_wear_1_takes_a_free_one_within_8000) {
  uint64_t c = worn_object("c", INVENTORY_ROOT, 3000, 3);
  uint64_t b = worn_object("b", INVENTORY_ROOT, 3000, 2);
  uint64_t a = worn_object("a", INVENTORY_ROOT, 3000, 1);
  for (uint64_t k : {a, b, c}) set_byte(k, it::worn, 0);
  set_byte(a, it::worn, 1);
  set_byte(b, it::worn, 1);
  commit();
  collect_worn_attachments();
  ASSERT_EQ(table_names(), (std::vector<std::string>{"a", "b"}));
  begin();
  std::vector<uint8_t> ra = item(a), rb = item(b), rc = item(c);

  // c would pass 8000.
  EXPECT_EQ(wear_object_checked(1, c, rc.data() + it::signature, 0), -1);
  EXPECT_EQ(get_pending_attach_upload(), 0u);
  // Off: the slot is free, the counts lower, the server told of the empty slot.
  EXPECT_EQ(wear_object_checked(0, a, ra.data() + it::signature, 0), 0);
  EXPECT_EQ(worn_attachments.entries[0].used, 0);
  EXPECT_EQ(worn_attachments.count, 1u);
  EXPECT_EQ(worn_attachments.parts, 3000u);
  ASSERT_EQ(get_pending_attach_upload(), 1u);
  EXPECT_EQ(wear_object_checked(0, a, ra.data() + it::signature, 0), -1);  // not worn now
  // On: the first free slot, the entry filled from the item.
  EXPECT_EQ(wear_object_checked(1, c, rc.data() + it::signature, 5), 0);
  const worn_attachment& e = worn_attachments.entries[0];
  EXPECT_EQ(e.used, 1);
  EXPECT_EQ(e.item_key, c);
  EXPECT_EQ(e.state, -2);
  EXPECT_EQ(e.parts, 3000u);
  EXPECT_EQ(name_in(e.name), "c");
  EXPECT_EQ(worn_attachments.parts, 6000u);
  EXPECT_EQ(get_pending_attach_upload(), 2u);
  EXPECT_EQ(wear_object_checked(1, c, rc.data() + it::signature, 0), -1);  // worn already
  EXPECT_EQ(wear_object_checked(1, b, rb.data() + it::signature, 0), -1);

  // The two records on the wire: the empty slot 0, then c in slot 0.
  commit();
  // The empty slot needs nothing; c's object is asked about and is there.
  send_pending_attach_upload();
  send_pending_attach_upload();
  treat_attach_containers_tested(2, std::vector<uint8_t>{1});
  send_pending_attach_upload();
  send_pending_attach_upload();
  EXPECT_EQ(get_pending_attach_upload(), 0u);
  std::vector<std::vector<uint8_t>> attach;
  for (auto& j : uploaded)
    if (load_u32(j.data()) == REQUEST_TYPE_ATTACH_OBJECT) attach.push_back(j);
  ASSERT_EQ(attach.size(), 2u);
  EXPECT_EQ(load_u32(attach[0].data() + 4), 0u);
  EXPECT_TRUE(is_zero_signature(attach[0].data() + 8));
  EXPECT_EQ(load_u32(attach[1].data() + 4), 0u);
  EXPECT_EQ(std::memcmp(attach[1].data() + 8, rc.data() + it::signature, 16), 0);
  EXPECT_EQ(load_i32(attach[1].data() + 24), -2);
  EXPECT_EQ(name_in(attach[1].data() + 28), "c");
  begin();
}

TEST_F(worn_items, the_escape_takes_off_what_is_not_locked_and_sends_cheatout) {
  uint64_t locked = worn_object("locked", INVENTORY_ROOT, 10, 1);
  uint64_t false_lock = worn_object("false lock", INVENTORY_ROOT, 10, 2);
  uint64_t restricting = worn_object("restricting", INVENTORY_ROOT, 10, 3);
  auto set_flags = [&](uint64_t key, uint32_t flags, uint32_t marker) {
    std::vector<uint8_t> r = item(key);
    store_u32(r.data() + it::wear_flags, flags);
    std::memset(r.data() + 113, 0x5A, 20);  // the other restriction fields
    store_u32(r.data() + it::wear_marker, marker);
    update_inventory_item(r.data());
  };
  set_flags(locked, 0x40000001u, worn_wear_marker);
  set_flags(false_lock, 0x40000000u, worn_wear_marker + 1);
  set_flags(restricting, 0x1u, 0);
  commit();
  collect_worn_attachments();
  ASSERT_EQ(worn_attachments.count, 3u);
  world_position p = get_my_world_position();
  p.area_x = 12;
  p.area_z = 34;
  set_my_world_position(p);
  port.clear_window_calls();

  wear_collected_attachments();
  EXPECT_EQ(table_names(), (std::vector<std::string>{"locked"}));
  begin();
  for (uint64_t k : {false_lock, restricting}) {
    std::vector<uint8_t> r = item(k);
    EXPECT_EQ(r[it::worn], 0);
    for (uint32_t i = 109; i <= 140; ++i) ASSERT_EQ(r[i], 0) << i;
  }
  EXPECT_EQ(item(locked)[it::worn], 1);
  EXPECT_EQ(load_u32(item(locked).data() + it::wear_flags), 0x40000001u);
  commit();
  // Two empty slots for the server.
  EXPECT_EQ(get_pending_attach_upload(), 2u);
  std::vector<inventory_notification> n = take_inventory_notifications();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].kind, 3u);
  // In table order, the last made first.
  EXPECT_EQ(n[0].item, restricting);
  EXPECT_EQ(n[1].item, false_lock);
  EXPECT_EQ(port.posted_to(15), (std::vector<int32_t>{100, 100}));
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 1u + 7u);
  EXPECT_EQ(sent[0][0], 2);  // channel 2
  EXPECT_EQ(load_u32(sent[0].data() + 1), 2002010u);
  EXPECT_EQ(sent[0][5], 12);
  EXPECT_EQ(sent[0][6], 34);
  EXPECT_EQ(sent[0][7], 1);
  begin();
}

TEST_F(worn_items, without_a_restricting_object_no_cheatout_goes) {
  uint64_t plain = worn_object("plain", INVENTORY_ROOT, 10, 1);
  commit();
  collect_worn_attachments();
  wear_collected_attachments();
  EXPECT_TRUE(table_names().empty());
  EXPECT_TRUE(sent.empty());
  begin();
  EXPECT_EQ(item(plain)[it::worn], 0);
}

TEST_F(worn_items, cheatout_is_7_bytes_on_channel_2) {
  for (uint8_t flag : {0, 1}) {
    sent.clear();
    send_cheatout(flag);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 8u);
    EXPECT_EQ(sent[0][0], 2);
    EXPECT_EQ(load_u32(sent[0].data() + 1), REQUEST_TYPE_CHEATOUT);
    EXPECT_EQ(sent[0][7], flag);
  }
}

TEST_F(worn_items, clearing_worn_marks_moves_temporary_items_to_the_trash) {
  uint64_t box = folder("box", INVENTORY_ROOT);
  auto texture = [&](const char* name, uint8_t worn, uint8_t layer, uint8_t temporary) {
    uint64_t k = create_inventory_item(1, sign_of({uint8_t(name[0])}).data(), name_of(name).data(), box);
    std::vector<uint8_t> r = item(k);
    r[it::worn] = worn;
    r[it::layer] = layer;
    r[it::temporary] = temporary;
    update_inventory_item(r.data());
    return k;
  };
  uint64_t kept = texture("kept", 1, 2, 0);
  uint64_t temp = texture("temp", 1, 1, 1);
  uint64_t base = texture("base", 1, 0, 1);  // layer 0 stays worn
  uint64_t off = texture("off", 0, 3, 1);    // not worn: stays where it is
  uint64_t obj = worn_object("obj", box, 10, 1);
  commit();
  port.clear_window_calls();
  clear_worn_marks();
  begin();
  EXPECT_EQ(item(kept)[it::worn], 0);
  EXPECT_EQ(item(temp)[it::worn], 0);
  EXPECT_EQ(item(base)[it::worn], 1);
  EXPECT_EQ(item(obj)[it::worn], 1);
  EXPECT_EQ(it::get_parent(item(temp).data()), uint64_t(FOLDER_TRASH));
  EXPECT_EQ(it::get_parent(item(kept).data()), box);
  EXPECT_EQ(it::get_parent(item(off).data()), box);
  EXPECT_EQ(it::get_parent(item(base).data()), box);
  std::vector<inventory_notification> n = take_inventory_notifications();
  ASSERT_EQ(n.size(), 2u);
  for (auto& x : n) EXPECT_EQ(x.kind, 3u);
  EXPECT_EQ(port.posted_to(15), (std::vector<int32_t>{100}));
}

TEST_F(worn_items, the_popup_stores_a_changed_name_only) {
  uint64_t k = create_inventory_item(1, sign_of({1}).data(), name_of("old").data(), INVENTORY_ROOT);
  commit();
  struct popup_case {
    bool open, changed;
    const char* name_after;
    size_t posts;
  } cases[] = {{false, true, "old", 0}, {true, false, "old", 0}, {true, true, "new name", 1}};
  for (const popup_case& c : cases) {
    port.clear_window_calls();
    port.open_dialog(43);
    item_popup.open = c.open;
    item_popup.changed = c.changed;
    item_popup.item = k;
    std::array<uint8_t, 32> n = name_of("new name");
    std::memcpy(item_popup.name, n.data(), 32);
    close_item_popup();
    EXPECT_FALSE(item_popup.open);
    EXPECT_EQ(port.is_dialog_open(43), !c.open);
    begin();
    EXPECT_EQ(name_in(item(k).data() + it::name), c.name_after);
    commit();
    EXPECT_EQ(port.posted_to(15).size(), c.posts);
    EXPECT_EQ(take_inventory_notifications().size(), c.posts);
    if (c.posts) {
      // Back for the next case.
      begin();
      std::vector<uint8_t> r = item(k);
      std::memcpy(r.data() + it::name, name_of("old").data(), 32);
      update_inventory_item(r.data());
      commit();
    }
  }
  begin();
}

// 96 bytes of six texture signatures for one mesh part.
std::vector<uint8_t> six(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b) {
  std::vector<uint8_t> s(96, 0);
  std::memcpy(s.data(), a.data(), 16);
  std::memcpy(s.data() + 32, b.data(), 16);
  return s;
}

TEST_F(worn_items, an_attach_upload_names_the_object_first_then_all_it_needs) {
  std::array<uint8_t, 16> t1 = store(1, {1, 1}), t2 = store(1, {2, 2}), t3 = store(1, {3, 3});
  std::array<uint8_t, 16> m1 = store(0, make_test_mesh({six(t1, t2), six(t2, t3)}, true));
  std::array<uint8_t, 16> m2 = store(0, make_test_mesh({six(t3, t1)}, true));
  std::array<uint8_t, 16> sound = store(12, {9, 9, 9});
  std::array<uint8_t, 16> missing_mesh = sign_of({7, 7});  // not stored: traced, skipped
  std::vector<uint8_t> inner = object_of(5, 2, {m2});
  std::array<uint8_t, 16> inner_sign = store(2, inner);
  container_ref sound_ref{12, {}}, inner_ref{2, {}};
  std::memcpy(sound_ref.sign, sound.data(), 16);
  std::memcpy(inner_ref.sign, inner_sign.data(), 16);
  std::vector<uint8_t> outer = object_of(5, 1, {m1, missing_mesh, m1}, {sound_ref, inner_ref, sound_ref});
  std::array<uint8_t, 16> outer_sign = store(2, outer);

  auto keys = [](const std::vector<container_ref>& l) {
    std::vector<std::pair<int, std::array<uint8_t, 16>>> out;
    for (auto& r : l) {
      std::array<uint8_t, 16> s;
      std::memcpy(s.data(), r.sign, 16);
      out.emplace_back(r.typ, s);
    }
    return out;
  };
  using K = std::vector<std::pair<int, std::array<uint8_t, 16>>>;
  EXPECT_EQ(keys(collect_object_containers(false, outer)),
            (K{{0, m1}, {0, missing_mesh}, {1, t1}, {1, t2}, {1, t3}}));
  EXPECT_EQ(keys(collect_object_containers(true, outer)),
            (K{{0, m1}, {0, missing_mesh}, {12, sound}, {2, inner_sign}, {1, t1}, {1, t2}, {1, t3},
               {0, m2}}));

  queue_attach_object(4, outer_sign.data(), uint32_t(-2), name_of("coat").data());
  // Missing object container: nothing queued.
  queue_attach_object(5, sign_of({4, 4}).data(), 0, name_of("none").data());
  commit();
  send_pending_attach_upload();
  // One existence test per kind, in kind order; the first names the object.
  std::vector<uint8_t> kinds;
  size_t signs = 0;
  for (auto& j : uploaded) {
    ASSERT_EQ(load_u32(j.data()), REQUEST_TYPE_TEST_CONTAINERS_EXIST);
    EXPECT_EQ(load_u32(j.data() + 4), 3001u);
    kinds.push_back(j[8]);
    signs += (j.size() - 9) / 16;
  }
  EXPECT_EQ(kinds, (std::vector<uint8_t>{0, 1, 2, 12}));
  EXPECT_EQ(signs, 9u);
  for (auto& j : uploaded)
    if (j[8] == 2) {
      ASSERT_EQ(j.size(), 9u + 32u);
      EXPECT_EQ(std::memcmp(j.data() + 9, outer_sign.data(), 16), 0);
      EXPECT_EQ(std::memcmp(j.data() + 25, inner_sign.data(), 16), 0);
    }
  EXPECT_EQ(get_pending_attach_upload(), 1u);
  begin();
}

TEST_F(worn_items, references_are_added_down_every_container_named) {
  std::array<uint8_t, 16> t1 = store(1, {1, 1}), t2 = store(1, {2, 2});
  std::array<uint8_t, 16> m1 = store(0, make_test_mesh({six(t1, t2)}, true));
  container_ref mesh_ref{0, {}};
  std::memcpy(mesh_ref.sign, m1.data(), 16);
  std::array<uint8_t, 16> inner = store(2, object_of(1, 2, {}, {mesh_ref}));
  container_ref inner_ref{2, {}};
  std::memcpy(inner_ref.sign, inner.data(), 16);
  // A missing mesh among them is traced and passed over.
  std::array<uint8_t, 16> outer = store(2, object_of(1, 1, {m1, sign_of({5}), m1}, {inner_ref}));
  add_references_recursively(2, outer.data());
  // outer names m1 twice and inner; inner names m1 again: each naming
  // counts, and each gives m1's textures one more.
  EXPECT_EQ(inventory_container_references(0, m1.data()), 4u);
  EXPECT_EQ(inventory_container_references(1, t1.data()), 4u);
  EXPECT_EQ(inventory_container_references(1, t2.data()), 4u);
  EXPECT_EQ(inventory_container_references(2, inner.data()), 2u);
  EXPECT_EQ(inventory_container_references(2, outer.data()), 1u);
}

TEST_F(worn_items, item_paths_join_folder_names) {
  uint64_t box = folder("box", INVENTORY_ROOT);
  uint64_t inner = folder("inner", box);
  create_inventory_item(1, sign_of({1}).data(), name_of("b").data(), inner);
  create_inventory_item(1, sign_of({2}).data(), name_of("a").data(), box);
  std::vector<std::string> list;
  uint8_t row[it::size];
  ASSERT_EQ(read_inventory_item(INVENTORY_ROOT, row), 0);
  list_inventory_paths(it::get_first_child(row), list, "");
  // The Trash made at set-up comes after box (made later, first in the root).
  EXPECT_EQ(list, (std::vector<std::string>{"box", "box/a", "box/inner", "box/inner/b", "Trash"}));
  list.clear();
  list_inventory_paths(box, list, "my/");
  EXPECT_EQ(list.front(), "my/box");
  EXPECT_EQ(list[3], "my/box/inner/b");
}

TEST_F(worn_items, a_damaged_tree_that_loops_is_walked_once) {
  uint64_t a = worn_object("a", INVENTORY_ROOT, 10, 1);
  uint64_t b = worn_object("b", INVENTORY_ROOT, 10, 2);  // chain b, a, Trash
  std::vector<uint8_t> r = item(a);
  store_u64(r.data() + it::next, b);  // a -> b -> a ...
  update_inventory_item(r.data());
  commit();
  collect_worn_attachments();
  EXPECT_EQ(table_names(), (std::vector<std::string>{"b", "a"}));
  begin();
}

}  // namespace

namespace {

TEST_F(worn_items, a_later_walk_fills_a_freed_slot_and_keeps_the_others) {
  uint64_t c = worn_object("c", INVENTORY_ROOT, 10, 3);
  worn_object("b", INVENTORY_ROOT, 10, 2);
  uint64_t a = worn_object("a", INVENTORY_ROOT, 10, 1);
  set_byte(c, it::worn, 0);
  commit();
  collect_worn_attachments();
  ASSERT_EQ(table_names(), (std::vector<std::string>{"a", "b"}));
  begin();
  ASSERT_EQ(wear_object_checked(0, a, item(a).data() + it::signature, 0), 0);
  set_byte(c, it::worn, 1);
  collect_worn_items(c);
  EXPECT_EQ(worn_attachments.entries[0].item_key, c);
  EXPECT_EQ(table_names(), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(worn_attachments.count, 2u);
  EXPECT_EQ(worn_attachments.parts, 20u);
}

}  // namespace
