// The object editor's answers on channel 6, through the cnet6 loop against a
// scratch cache and a recording user port: the error texts in three
// languages, the awaited request, the Edit Object window, the attribute load
// of an area with its stamp and the windows it refreshes, and the saved
// lock and compile answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/editing_replies.h"
#include "client/channels/channel6.h"
#include "client/ui/edit_object_state.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "net/job_types.h"
#include "tables/cache_area_changes_table.h"
#include "tests/client/cache_test_util.h"

namespace {

namespace ac = cache_area_changes_table;
using call = recording_user_port::window_call;

class editing_replies : public cache_scratch_test {
 protected:
  recording_user_port port;
  int language = 1;

  void SetUp() override {
    cache_scratch_test::SetUp();
    language = interface_language;
    set_user_port(&port);
    reset_editing_state();
  }
  void TearDown() override {
    set_user_port(nullptr);
    interface_language = language;
    reset_editing_state();
    cache_scratch_test::TearDown();
  }

  static void reset_editing_state() {
    {
      std::lock_guard<std::mutex> hold(edit_object_state.lock);
      edit_object_state.awaited_request = 0;
      edit_object_state.edit_object_open = 0;
      edit_object_state.edited_object_id = 0;
      edit_object_state.object_record.fill(0);
      edit_object_state.object_meshes.fill(0);
      edit_object_state.script_object_id = 0;
      edit_object_state.script_item_number = 0;
    }
    std::lock_guard<std::mutex> hold(editing_answers.lock);
    editing_answers.mesh_locked.fill(0);
    editing_answers.compile_error.fill(0);
    editing_answers.list_objects_open = 0;
    editing_answers.list_objects_area = 0;
    editing_answers.list_objects_weight_limit = 0;
    editing_answers.texture_memory_pending = 0;
    editing_answers.light_list_changes = 0;
    editing_answers.particle_list_changes = 0;
    editing_answers.sound_list_changes = 0;
  }

  static void await(uint32_t request) {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    edit_object_state.awaited_request = request;
  }
  static uint32_t awaited() {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    return edit_object_state.awaited_request;
  }

  void treat(std::vector<uint8_t> job) {
    cnet6_treat_job(server_session, std::move(job));
    execute_event_cache();
    EXPECT_TRUE(disconnects.empty());
  }

  static std::vector<uint8_t> object_error(uint32_t request, uint32_t code) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_OBJECT_ERROR, 12);
    store_u32(j.data() + 4, request);
    store_u32(j.data() + 8, code);
    return j;
  }
  static std::vector<uint8_t> edit_object(uint16_t area, uint16_t nr) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_EDIT_OBJECT, 8);
    store_u16(j.data() + 4, area);
    store_u16(j.data() + 6, nr);
    return j;
  }
  static std::vector<uint8_t> attributes_loaded(uint16_t area, uint32_t limit, int64_t stamp) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_ALL_OBJECT_ATTRIBUTES_LOADED, 18);
    store_u16(j.data() + 4, area);
    store_u32(j.data() + 6, limit);
    store_i64(j.data() + 10, stamp);
    return j;
  }
  // The AREA_CHANGES row of the area; false when it has none.
  static bool area_row(uint16_t area, uint8_t row[ac::row_size]) {
    std::memset(row, 0, ac::row_size);
    ac::set_server_id(row, cache_server_id());
    ac::set_x(row, area_x(area));
    ac::set_y(row, area_z(area));
    return db_retrieve(cache_table(cache_row::AREA_CHANGES), {row, ac::row_size}, db_equal,
                       "PRIMARY") == 0;
  }
};

struct error_case {
  uint32_t code;
  const char* french;
  const char* english;
  const char* german;
};

TEST_F(editing_replies, object_errors_show_their_text_in_each_language) {
  const error_case cases[] = {
      {1, "trop d'objets, l'ar\xc3\xa9" "a est pleine", "too many objects, area is full",
       "zu viele Objekte, Area ist voll"},
      {2, "droits d'acc\xc3\xa8s insuffisants", "insufficient access rights",
       "unzureichende Zugriffsrechte"},
      {3, "area pas encore charg\xc3\xa9" "e", "area not yet loaded", "noch nicht geladene Area"},
      {4, "objet id non trouv\xc3\xa9" "e", "object id was not found",
       "Objekt-ID wurde nicht gefunden"},
      {5, "objet a \xc3\xa9t\xc3\xa9 effac\xc3\xa9", "object was deleted",
       "Objekt wurde gel\xc3\xb6scht"},
      {6, "mauvais nr de mesh", "bad mesh nr", "schlechte Mesh Nr"},
      {7, "mesh bloqu\xc3\xa9", "mesh locked", "Mesh blockiert"},
      {8, "plus de 320.000 triangles !", "more than 320.000 triangles !",
       "mehr als 320.000 Dreiecke !"},
      {9, "erreur", "error", "fehler"},
      {0, "erreur", "error", "fehler"},
      {0xFFFFFFFF, "erreur", "error", "fehler"},
  };
  for (const error_case& c : cases) {
    const char* by_language[3] = {c.french, c.english, c.german};
    for (int language = 0; language < 3; ++language) {
      interface_language = language;
      port.messages.clear();
      treat(object_error(REQUEST_TYPE_MOVE_OBJECT, c.code));
      ASSERT_EQ(port.messages.size(), 1u) << c.code;
      EXPECT_EQ(port.messages[0].title, "Edit Object");
      EXPECT_EQ(port.messages[0].text, by_language[language]) << c.code << " " << language;
    }
  }
}

TEST_F(editing_replies, an_object_error_clears_the_awaited_request_only_when_it_names_it) {
  await(REQUEST_TYPE_OPEN_OBJECT);
  treat(object_error(REQUEST_TYPE_CREATE_OBJECT, 2));
  EXPECT_EQ(port.messages.size(), 1u);  // shown all the same
  EXPECT_EQ(awaited(), REQUEST_TYPE_OPEN_OBJECT);
  treat(object_error(REQUEST_TYPE_OPEN_OBJECT, 4));
  EXPECT_EQ(port.messages.size(), 2u);
  EXPECT_EQ(awaited(), 0u);
  // Nothing awaited: nothing becomes awaited either.
  treat(object_error(0, 4));
  EXPECT_EQ(awaited(), 0u);
}

TEST_F(editing_replies, edit_object_opens_the_window_only_when_awaited) {
  uint16_t area = make_area_key(5, 6);
  treat(load_objects(area, {3}));
  uint8_t page0[object_row_size];
  ASSERT_TRUE(read_object_page(area, 3, 0, page0));

  // Nobody waits: only the cache is read.
  treat(edit_object(area, 3));
  EXPECT_TRUE(port.window_calls().empty());
  EXPECT_EQ(edit_object_state.edit_object_open, 0);
  // Another request waits: it stays awaited, nothing opens.
  await(REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES);
  treat(edit_object(area, 3));
  EXPECT_TRUE(port.window_calls().empty());
  EXPECT_EQ(awaited(), REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES);

  for (uint32_t request : {REQUEST_TYPE_OPEN_OBJECT, REQUEST_TYPE_CREATE_OBJECT}) {
    port.clear_window_calls();
    edit_object_state.edit_object_open = 0;
    await(request);
    treat(edit_object(area, 3));
    EXPECT_EQ(port.window_calls(), (std::vector<call>{{recording_user_port::OPENED, 7, 0}}));
    EXPECT_EQ(awaited(), 0u);
    EXPECT_EQ(edit_object_state.edit_object_open, 1);
    EXPECT_EQ(edit_object_state.edited_object_id, 1003u);
    EXPECT_EQ(edit_object_state.edited_area, area);
    EXPECT_EQ(std::memcmp(edit_object_state.object_record.data(), page0, object_row_size), 0);
  }
}

TEST_F(editing_replies, edit_object_for_an_object_missing_from_the_cache_is_ignored) {
  await(REQUEST_TYPE_OPEN_OBJECT);
  treat(edit_object(make_area_key(5, 6), 77));
  EXPECT_TRUE(port.window_calls().empty());
  EXPECT_EQ(edit_object_state.edit_object_open, 0);
  EXPECT_EQ(awaited(), REQUEST_TYPE_OPEN_OBJECT);
  EXPECT_NE(trace_text().find("is not in the cache - ignored"), std::string::npos);
}

TEST_F(editing_replies, an_attribute_load_creates_counts_and_stamps_the_area_row) {
  uint16_t area = make_area_key(9, 4);
  uint8_t row[ac::row_size];
  ASSERT_FALSE(area_row(area, row));
  uint32_t count = get_cached_area_count();
  const int64_t stamp = 0x0123456789ABCDEFll;
  treat(attributes_loaded(area, 5000, stamp));
  ASSERT_TRUE(area_row(area, row));
  EXPECT_EQ(get_cached_area_count(), count + 1);
  EXPECT_EQ(load_i64(row + 22), stamp);
  // Only the stamp: the read mark and the server's change stamp stay zero.
  std::vector<uint8_t> rest(row + ac::dts_read.offset, row + ac::row_size);
  std::memset(rest.data() + (22 - ac::dts_read.offset), 0, 8);
  EXPECT_EQ(rest, std::vector<uint8_t>(rest.size(), 0));

  // A row that exists keeps its fields; only the stamp changes, no count.
  ac::set_dts_read(row, 777);
  store_i64(row + ac::server_change_stamp_at, 888);
  ASSERT_EQ(db_update(cache_table(cache_row::AREA_CHANGES), {row, ac::row_size}, "PRIMARY"), 0);
  treat(attributes_loaded(area, 5000, stamp + 1));
  ASSERT_TRUE(area_row(area, row));
  EXPECT_EQ(get_cached_area_count(), count + 1);
  EXPECT_EQ(ac::attributes_stamp_of(row), stamp + 1);
  EXPECT_EQ(ac::dts_read_of(row), 777);
  EXPECT_EQ(load_i64(row + ac::server_change_stamp_at), 888);
}

TEST_F(editing_replies, a_second_attribute_load_only_refreshes_the_open_list) {
  uint16_t area = make_area_key(9, 4);
  // Nobody asked: the lists refresh, List Objects does not open.
  treat(attributes_loaded(area, 100, 1));
  EXPECT_EQ(port.window_calls(), (std::vector<call>{{recording_user_port::POSTED, 32, 200},
                                                    {recording_user_port::POSTED, 35, 200},
                                                    {recording_user_port::POSTED, 36, 200}}));
  EXPECT_EQ(editing_answers.list_objects_open, 0);

  port.clear_window_calls();
  await(REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES);
  editing_answers.texture_memory_pending = 1;
  treat(attributes_loaded(area, 4000, 2));
  EXPECT_EQ(port.window_calls(), (std::vector<call>{{recording_user_port::OPENED, 9, 0},
                                                    {recording_user_port::POSTED, 27, 200},
                                                    {recording_user_port::POSTED, 32, 200},
                                                    {recording_user_port::POSTED, 35, 200},
                                                    {recording_user_port::POSTED, 36, 200}}));
  EXPECT_EQ(awaited(), 0u);
  EXPECT_EQ(editing_answers.list_objects_open, 1);
  EXPECT_EQ(editing_answers.list_objects_area, area);
  EXPECT_EQ(editing_answers.list_objects_weight_limit, 4000u);
  EXPECT_EQ(editing_answers.texture_memory_pending, 0);

  port.clear_window_calls();
  uint16_t other = make_area_key(10, 4);
  await(REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES);
  treat(attributes_loaded(other, 4500, 3));
  EXPECT_EQ(port.posted_to(9), (std::vector<int32_t>{100}));
  EXPECT_EQ(port.posted_to(27), (std::vector<int32_t>{}));
  for (const call& c : port.window_calls()) EXPECT_NE(c.kind, recording_user_port::OPENED);
  EXPECT_EQ(editing_answers.list_objects_area, other);
  EXPECT_EQ(editing_answers.list_objects_weight_limit, 4500u);
  EXPECT_EQ(editing_answers.light_list_changes, 3u);
  EXPECT_EQ(editing_answers.particle_list_changes, 3u);
  EXPECT_EQ(editing_answers.sound_list_changes, 3u);
}

TEST_F(editing_replies, lock_and_compile_answers_are_saved_and_posted) {
  std::vector<uint8_t> locked = job_of(EVENT_TYPE_MESH_LOCKED, 13);
  store_u32(locked.data() + 4, 4321);
  locked[8] = 2;
  store_u32(locked.data() + 9, 7);
  treat(locked);
  EXPECT_EQ(std::vector<uint8_t>(editing_answers.mesh_locked.begin(), editing_answers.mesh_locked.end()),
            locked);
  EXPECT_EQ(port.posted_to(7), (std::vector<int32_t>{50}));
  EXPECT_NE(trace_text().find("EVENT_MESH_LOCKED returned retcode 7\n"), std::string::npos);

  std::vector<uint8_t> compile = job_of(EVENT_TYPE_COMPILE_ERROR, 124);
  const char text[] = "line 12 col 4 : unknown name";
  std::memcpy(compile.data() + 4, text, sizeof text);
  compile[123] = 'x';  // all 120 bytes are kept
  treat(compile);
  EXPECT_EQ(std::memcmp(editing_answers.compile_error.data(), compile.data() + 4, 120), 0);
  EXPECT_EQ(port.posted_to(17), (std::vector<int32_t>{100}));

  // The script lock answers only the script open in the Script window.
  edit_object_state.script_object_id = 4321;
  edit_object_state.script_item_number = 3;
  auto script_lock = [](uint32_t object_id, uint32_t item, uint8_t result) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_SCRIPT_LOCK, 13);
    store_u32(j.data() + 4, object_id);
    store_u32(j.data() + 8, item);
    j[12] = result;
    return j;
  };
  port.clear_window_calls();
  treat(script_lock(4321, 4, 1));
  treat(script_lock(4322, 3, 1));
  EXPECT_TRUE(port.window_calls().empty());
  treat(script_lock(4321, 3, 1));
  treat(script_lock(4321, 3, 0));
  EXPECT_EQ(port.posted_to(17), (std::vector<int32_t>{151, 150}));
}

}  // namespace
