// Object copies: the needed list read from the cache and asked of the server
// (class 1), completion into INVENTORY.DB under the content's signatures,
// the change of owner, the received text, exports, and the time-out.
#include <gtest/gtest.h>

#include <ctime>

#include "tests/client/cache/copies_test_util.h"

namespace {

class object_copies : public copies_scratch_test {
 protected:
  // The item of a completed copy: the folder's one child.
  static uint64_t only_child(uint64_t folder) {
    std::vector<uint64_t> keys = children(folder);
    EXPECT_EQ(keys.size(), 1u);
    return keys.empty() ? 0 : keys[0];
  }
};

TEST_F(object_copies, the_needed_list_goes_through_its_states) {
  std::vector<uint8_t> tex = texture(0, 0, 1);
  sign16 tex_sign = sign_of(tex), zero{};
  cache_put(1, tex_sign, 0, tex);
  std::vector<uint8_t> mesh_a = mesh_naming({tex_sign});
  sign16 a = sign_of(mesh_a), b = sign_of(bytes_of(50, 9));
  cache_put(0, a, 0, mesh_a);
  cnet6_treat_job(server_session, received_job(1, header_with({a, b}, someone), {item_entry(1, 6, zero)}));
  EXPECT_TRUE(disconnects.empty());
  ASSERT_EQ(pending_copy_count(), 1u);
  const container_gathering* g = head_copy_gathering();
  ASSERT_NE(g, nullptr);
  // Mesh a, mesh b, the item; then mesh a's six texture slots.
  ASSERT_EQ(g->needed.size(), 3u + 6u);
  EXPECT_EQ(g->needed[0].state, NEEDED_LOADED);
  EXPECT_EQ(g->needed[1].state, NEEDED_REQUESTED);
  EXPECT_EQ(g->needed[2].state, NEEDED_NONE);
  EXPECT_EQ(g->needed[3].kind, 1);
  EXPECT_EQ(g->needed[3].state, NEEDED_LOADED);
  for (size_t i = 4; i < 9; ++i) EXPECT_EQ(g->needed[i].state, NEEDED_NONE) << i;
  EXPECT_EQ(g->outstanding, 1u);
  // One request of class 1 for mesh b alone.
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 5u + 18u);
  EXPECT_EQ(load_u32(sent[0].data()), REQUEST_TYPE_LOAD_CONTAINERS);
  EXPECT_EQ(sent[0][4], 1);
  EXPECT_EQ(request_entries(sent[0]), (std::vector<std::pair<uint8_t, sign16>>{{0, b}}));
  EXPECT_TRUE(children(FOLDER_OBJECTS).empty());
}

TEST_F(object_copies, a_texture_held_only_below_its_top_level_is_asked_again) {
  // Level 0 is there, its header says the top is level 2.
  std::vector<uint8_t> top = texture(2, 2, 5);
  sign16 t = sign_of(top);
  cache_put(1, t, 0, texture(0, 2, 6));
  std::vector<uint8_t> mesh = mesh_naming({t});
  sign16 m = sign_of(mesh);
  cache_put(0, m, 0, mesh);
  cnet6_treat_job(server_session, received_job(1, header_with({m}, someone), {}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(request_entries(sent[0]), (std::vector<std::pair<uint8_t, sign16>>{{1, t}}));
  // The top level arrives (stored by the reply), the copy completes.
  cache_put(1, t, 2, top);
  mark_containers_arrived(1, t.data());
  continue_object_copies();
  EXPECT_EQ(pending_copy_count(), 0u);
  EXPECT_EQ(inventory_content(1, t), top);
  EXPECT_EQ(inventory_content(0, m), mesh);
}

TEST_F(object_copies, a_mesh_named_twice_is_requested_twice_and_stored_by_the_reply) {
  std::vector<uint8_t> mesh = mesh_naming({});
  sign16 m = sign_of(mesh);
  cnet6_treat_job(server_session, received_job(1, header_with({m, m}, someone), {}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(request_entries(sent[0]), (std::vector<std::pair<uint8_t, sign16>>{{0, m}, {0, m}}));
  // The class-1 reply stores it in the cache and completes the copy.
  cnet6_treat_job(server_session, reply(1, {{0, 0, m, mesh}}));
  EXPECT_TRUE(disconnects.empty());
  EXPECT_EQ(pending_copy_count(), 0u);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(inventory_content(0, m), mesh);
  EXPECT_EQ(references(0, m), 2u);  // once per mesh of the object
  EXPECT_EQ(children(FOLDER_OBJECTS).size(), 1u);
}

TEST_F(object_copies, an_object_whose_containers_are_all_cached_completes_without_a_request) {
  std::vector<uint8_t> tex = texture(0, 0, 2), script = bytes_of(300, 3);
  sign16 t = sign_of(tex), s = sign_of(script);
  std::vector<uint8_t> mesh = mesh_naming({t, t});
  sign16 m = sign_of(mesh);
  cache_put(1, t, 0, tex);
  cache_put(0, m, 0, mesh);
  cache_put(4, s, 0, script);
  std::vector<uint8_t> header = header_with({m}, someone);
  std::vector<uint8_t> entry = item_entry(7, 4, s);
  cnet6_treat_job(server_session, received_job(1, header, {entry}));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(pending_copy_count(), 0u);
  uint64_t key = only_child(FOLDER_OBJECTS);
  std::vector<uint8_t> row = item_row(key);
  EXPECT_EQ(row[inventory_item::kind], 2);
  // Mode 1 takes the object's own name.
  EXPECT_STREQ(reinterpret_cast<const char*>(row.data() + inventory_item::name), "own name");
  EXPECT_EQ(load_u32(row.data() + inventory_item::origin), 4242u);
  // The object container: the header made mine, then the entries, under the
  // SHA-256 of exactly those bytes.
  std::vector<uint8_t> object(row.begin() + inventory_item::signature,
                              row.begin() + inventory_item::signature + 16);
  sign16 o;
  std::memcpy(o.data(), object.data(), 16);
  std::vector<uint8_t> stored = inventory_content(2, o);
  ASSERT_EQ(stored.size(), copy_header::size + 80u);
  EXPECT_EQ(sign_of(stored), o);
  EXPECT_EQ(0, std::memcmp(stored.data() + copy_header::owner, me.data(), 16));
  EXPECT_EQ(std::vector<uint8_t>(stored.begin() + copy_header::size, stored.end()), entry);
  EXPECT_EQ(inventory_content(1, t), tex);
  EXPECT_EQ(references(1, t), 2u);
  EXPECT_EQ(inventory_content(4, s), script);
  EXPECT_EQ(window_text(), "received: own name");
  EXPECT_EQ(port.window_calls(), (std::vector<recording_user_port::window_call>{
                                     {recording_user_port::OPENED, 28, 0}}));
}

TEST_F(object_copies, given_objects_go_to_temporary_with_the_event_name_and_are_worn) {
  std::vector<uint8_t> mesh = mesh_naming({});
  sign16 m = sign_of(mesh);
  cache_put(0, m, 0, mesh);
  // Made mine, 0x40 becomes 0x50: bit 0x10 of the new word gives the item flag.
  std::vector<uint8_t> header = header_with({m}, someone, 0x0040);
  cnet6_treat_job(server_session, received_job(3, header, {}, 1, "a hat"));
  EXPECT_TRUE(children(FOLDER_OBJECTS).empty());
  uint64_t key = only_child(FOLDER_TEMPORARY);
  std::vector<uint8_t> row = item_row(key);
  EXPECT_STREQ(reinterpret_cast<const char*>(row.data() + inventory_item::name), "a hat");
  EXPECT_EQ(row[inventory_item::temporary], 1);
  // Mode 3: worn once stored.
  EXPECT_EQ(row[inventory_item::worn], 1);
  EXPECT_EQ(window_text(), "received: a hat");
}

TEST_F(object_copies, taking_ownership_changes_owner_dates_permissions_and_value) {
  struct {
    uint16_t before, after;
  } cases[] = {{0x04C0, 0x04F0}, {0x0040, 0x0050}, {0x0080, 0x00A0}, {0x0400, 0x0400},
               {0x003F, 0x0000}, {0xFFFF, 0x04F0}};
  uint16_t today = uint16_t((std::time(nullptr) / 86400) - 16071);  // 2014-01-01 is day 16071
  for (const auto& c : cases) {
    std::vector<uint8_t> h = header_with({}, someone, c.before);
    store_u16(h.data() + copy_header::date_before, 1);
    take_object_ownership(h.data(), me.data());
    EXPECT_EQ(load_u16(h.data() + copy_header::permissions), c.after) << std::hex << c.before;
    EXPECT_EQ(0, std::memcmp(h.data() + copy_header::owner, me.data(), 16));
    EXPECT_EQ(0, std::memcmp(h.data() + copy_header::previous_owner, someone.data(), 16));
    EXPECT_EQ(load_u16(h.data() + copy_header::date_before), 3000);
    EXPECT_LE(uint16_t(load_u16(h.data() + copy_header::date_taken) - today), 1);
    EXPECT_EQ(load_u32(h.data() + copy_header::value), 0u);
  }
  // One's own object is left as it is.
  std::vector<uint8_t> own = header_with({}, me, 0x04C0), before = own;
  take_object_ownership(own.data(), me.data());
  EXPECT_EQ(own, before);
}

TEST_F(object_copies, the_received_text_in_three_languages) {
  uint8_t name[32] = {'b', 0xE9, 'r', 'e', 't'};  // Latin-1 e acute
  struct {
    int language;
    const char* text;
  } cases[] = {{0, "re\xc3\xa7u: b\xc3\xa9ret"}, {1, "received: b\xc3\xa9ret"}, {2, "erhalten: b\xc3\xa9ret"}};
  for (const auto& c : cases) {
    interface_language = c.language;
    EXPECT_EQ(received_text(name), c.text);
  }
  // At most 100 characters.
  uint8_t long_name[32];
  std::memset(long_name, 0xE9, 32);
  interface_language = 1;
  std::string t = received_text(long_name);
  EXPECT_EQ(t.size(), 10u + 2 * 32u);  // 42 characters: nothing cut
}

TEST_F(object_copies, a_short_or_overfull_object_job_drops_the_session) {
  std::vector<uint8_t> ok = received_job(1, header_with({}, someone), {item_entry(1, 6, {})});
  std::vector<uint8_t> short_job(ok.begin(), ok.end() - 1);
  cnet6_treat_job(server_session, std::move(short_job));
  EXPECT_EQ(disconnects.size(), 1u);
  std::vector<uint8_t> many = received_job(1, header_with({}, someone), {});
  store_u32(many.data() + 2685, 9001);
  many.resize(2689 + 80 * 9001, 0);
  cnet6_treat_job(server_session, std::move(many));
  EXPECT_EQ(disconnects.size(), 2u);
  std::vector<uint8_t> head_only(100, 0);
  store_u32(head_only.data(), EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  cnet6_treat_job(server_session, std::move(head_only));
  EXPECT_EQ(disconnects.size(), 3u);
  EXPECT_EQ(pending_copy_count(), 0u);
  // Longer than counted is taken (the count rules).
  std::vector<uint8_t> longer = ok;
  longer.resize(ok.size() + 7, 0);
  cnet6_treat_job(server_session, std::move(longer));
  EXPECT_EQ(disconnects.size(), 3u);
  EXPECT_EQ(children(FOLDER_OBJECTS).size(), 1u);
}

TEST_F(object_copies, a_container_that_never_comes_times_the_copy_out_and_the_next_one_runs) {
  tick_step = 0;
  tick_now = 1000;
  sign16 missing = sign_of(bytes_of(40, 1));
  cnet6_treat_job(server_session, received_job(1, header_with({missing}, someone), {}));
  std::vector<uint8_t> mesh = mesh_naming({});
  sign16 m = sign_of(mesh);
  cache_put(0, m, 0, mesh);
  cnet6_treat_job(server_session, received_job(2, header_with({m}, someone), {}, 0, "second"));
  EXPECT_EQ(pending_copy_count(), 2u);
  expire_object_copies(tick_now + copy_time_out_ms - 1);
  EXPECT_EQ(pending_copy_count(), 2u);
  tick_now += copy_time_out_ms;
  cnet6_periodic_steps(tick_now);
  EXPECT_EQ(pending_copy_count(), 0u);
  uint64_t key = only_child(FOLDER_OBJECTS);
  EXPECT_STREQ(reinterpret_cast<const char*>(item_row(key).data() + inventory_item::name), "second");
}

TEST_F(object_copies, a_container_missing_from_its_reply_is_skipped) {
  std::vector<uint8_t> mesh = mesh_naming({});
  sign16 m = sign_of(mesh), bad = sign_of(bytes_of(30, 4));
  cnet6_treat_job(server_session, received_job(1, header_with({m, bad}, someone), {}));
  ASSERT_EQ(sent.size(), 1u);
  // The reply brings the mesh and, under the other name, content that is
  // not its own: refused by the cache, so that entry is skipped.
  cnet6_treat_job(server_session, reply(1, {{0, 0, m, mesh}, {0, 0, bad, bytes_of(30, 5)}}));
  EXPECT_EQ(pending_copy_count(), 0u);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(inventory_content(0, m), mesh);
  EXPECT_TRUE(inventory_content(0, bad).empty());
  EXPECT_EQ(children(FOLDER_OBJECTS).size(), 1u);
}

TEST_F(object_copies, a_request_holds_at_most_9000_entries) {
  std::vector<std::vector<uint8_t>> items;
  for (uint32_t i = 0; i < 9000; ++i) {
    sign16 s{};
    store_u32(s.data(), i + 1);
    items.push_back(item_entry(i, 6, s));
  }
  sign16 extra = sign_of(bytes_of(20, 8));
  cnet6_treat_job(server_session, received_job(1, header_with({extra}, someone), items));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].size(), 5u + 18u * 9000u);
  EXPECT_EQ(sent[1].size(), 5u + 18u);
}

TEST_F(object_copies, an_export_gathers_its_containers_into_the_export_queue) {
  static int workers = 0;
  workers = 0;
  start_export_worker = [] { ++workers; };
  std::vector<uint8_t> tex = texture(0, 0, 7);
  sign16 t = sign_of(tex);
  std::vector<uint8_t> mesh = mesh_naming({t});
  sign16 m = sign_of(mesh);
  pending_export e;
  std::vector<uint8_t> h = header_with({m}, someone);
  std::memcpy(e.header.data(), h.data(), h.size());
  e.items.assign(4, 0);
  std::memcpy(e.request.name, "statue", 6);
  append_pending_export(std::move(e));
  EXPECT_TRUE(get_pending_preview_request());
  continue_exports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][4], 13);
  cnet6_treat_job(server_session, reply(13, {{0, 0, m, mesh}}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(request_entries(sent[1]), (std::vector<std::pair<uint8_t, sign16>>{{1, t}}));
  EXPECT_EQ(export_queue_size(ready_exports), 0u);
  cache_put(1, t, 0, tex);
  mark_export_containers_arrived(1, t.data());
  continue_exports();
  EXPECT_FALSE(get_pending_preview_request());
  EXPECT_EQ(workers, 1);
  std::optional<export_request> r = take_export_request(ready_exports);
  ASSERT_TRUE(r);
  EXPECT_STREQ(reinterpret_cast<const char*>(r->name), "statue");
  ASSERT_EQ(r->containers.size(), 2u);
  EXPECT_EQ(r->containers[0].content, mesh);
  EXPECT_EQ(r->containers[1].content, tex);
  std::vector<uint8_t> object(h.begin(), h.end());
  EXPECT_EQ(0, std::memcmp(r->object_sign, sign_of(object).data(), 16));
  start_export_worker = nullptr;
}

}  // namespace
