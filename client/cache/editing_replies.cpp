// The channel-6 answers to the object editor: each copies what its window
// reads, then posts the window's code.
#include "client/cache/editing_replies.h"

#include <cstring>

#include "client/app/user_port.h"
#include "client/cache/area_interest.h"
#include "client/cache/cache_objects.h"
#include "client/cache/cache_store.h"
#include "client/ui/edit_object_state.h"
#include "client/ui/ui_texts.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/job_types.h"
#include "tables/cache_area_changes_table.h"
#include "tables/cache_cached_object4_table.h"
#include "tables/schema_client.h"

namespace {

namespace ac = cache_area_changes_table;
namespace co = cache_cached_object4_table;

constexpr size_t object_record_bytes = co::row_size;
constexpr size_t object_meshes_bytes = 3072;
static_assert(object_meshes_bytes == sizeof(mesh_array));
static_assert(sizeof(edit_object_state_record::object_record) == object_record_bytes);
static_assert(sizeof(edit_object_state_record::object_meshes) == object_meshes_bytes);

}  // namespace

const char* object_error_text(uint32_t code) {
  static constexpr ui_text by_code[] = {
      TEXT_OBJECT_ERROR_AREA_FULL,     TEXT_OBJECT_ERROR_NOT_ALLOWED,
      TEXT_OBJECT_ERROR_AREA_NOT_LOADED, TEXT_OBJECT_ERROR_NOT_FOUND,
      TEXT_OBJECT_ERROR_DELETED,       TEXT_OBJECT_ERROR_BAD_MESH,
      TEXT_OBJECT_ERROR_MESH_LOCKED,   TEXT_OBJECT_ERROR_TRIANGLES,
  };
  if (code >= 1 && code <= std::size(by_code)) return text_in_language(by_code[code - 1]);
  return text_in_language(TEXT_OBJECT_ERROR_OTHER);
}

// ---- The object to edit ---------------------------------------------------

int treat_event_edit_object(uint8_t, int32_t session, std::span<const uint8_t> job) {
  uint16_t area = load_u16(job.data() + 4);
  uint16_t nr = load_u16(job.data() + 6);
  uint8_t record[object_record_bytes];
  mesh_array meshes;
  bool found;
  {
    cnet6_transaction transaction(false);
    found = read_object_page(area, nr, 0, record);
    if (found) read_object_meshes(record, meshes);
    transaction.end();
  }
  if (!found) {
    // The server names only objects it sent us: the cache lost the row.
    trace_printf("session %d : warning: treat_event_edit_object() : object %u of area %u,%u is "
                 "not in the cache - ignored\n",
                 session, unsigned(nr), unsigned(area_x(area)), unsigned(area_z(area)));
    return 0;
  }
  (void)open_edit_object_window(record, meshes);
  return 0;
}

bool open_edit_object_window(const uint8_t record[cache_cached_object4_table::row_size],
                             const uint8_t meshes[3072]) {
  {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    uint32_t awaited = edit_object_state.awaited_request;
    if (awaited != REQUEST_TYPE_CREATE_OBJECT && awaited != REQUEST_TYPE_OPEN_OBJECT) return false;
    edit_object_state.edit_object_open = 1;
    edit_object_state.awaited_request = 0;
    std::memcpy(edit_object_state.object_record.data(), record, object_record_bytes);
    std::memcpy(edit_object_state.object_meshes.data(), meshes, object_meshes_bytes);
    edit_object_state.edited_object_id = load_u32(record + co::id.offset);
    edit_object_state.edited_area = make_area_key(record[co::x.offset], record[co::y.offset]);
    edit_object_state.selected_mesh = 0;
  }
  current_user_port().open_dialog(DIALOG_EDIT_OBJECT);
  return true;
}

// ---- Errors and locks -----------------------------------------------------

int treat_event_object_error(uint8_t, int32_t, std::span<const uint8_t> job) {
  show_object_error(job);
  return 0;
}

void show_object_error(std::span<const uint8_t> job) {
  uint32_t request = load_u32(job.data() + 4);
  uint32_t code = load_u32(job.data() + 8);
  {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    if (edit_object_state.awaited_request == request) edit_object_state.awaited_request = 0;
  }
  trace_printf("object error %u on request %u\n", unsigned(code), unsigned(request));
  current_user_port().message_box(edit_object_title, object_error_text(code));
}

int treat_event_mesh_locked(uint8_t, int32_t, std::span<const uint8_t> job) {
  trace_printf("EVENT_MESH_LOCKED returned retcode %u\n", unsigned(load_u32(job.data() + 9)));
  {
    std::lock_guard<std::mutex> hold(editing_answers.lock);
    std::memcpy(editing_answers.mesh_locked.data(), job.data(), mesh_locked_job_size);
  }
  current_user_port().post_to_dialog(DIALOG_EDIT_OBJECT, CODE_MESH_LOCK_ANSWER);
  return 0;
}

int treat_event_script_lock(uint8_t, int32_t, std::span<const uint8_t> job) {
  uint32_t object_id = load_u32(job.data() + 4);
  uint32_t item = load_u32(job.data() + 8);
  uint8_t result = job[12];
  bool open_script;
  {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    open_script = edit_object_state.script_object_id == object_id &&
                  edit_object_state.script_item_number == item;
  }
  if (open_script) current_user_port().post_to_dialog(DIALOG_SCRIPT, CODE_SCRIPT_LOCK_ANSWER + result);
  return 0;
}

int treat_event_compile_error(uint8_t, int32_t, std::span<const uint8_t> job) {
  {
    std::lock_guard<std::mutex> hold(editing_answers.lock);
    std::memcpy(editing_answers.compile_error.data(), job.data() + 4, compile_error_text_size);
  }
  current_user_port().post_to_dialog(DIALOG_SCRIPT, CODE_COMPILE_ERROR);
  return 0;
}

// ---- An area's attribute load --------------------------------------------

int treat_event_all_object_attributes_loaded(uint8_t, int32_t, std::span<const uint8_t> job) {
  uint16_t area = load_u16(job.data() + 4);
  uint32_t weight_limit = load_u32(job.data() + 6);
  int64_t stamp = load_i64(job.data() + 10);
  {
    cnet6_transaction transaction(false);
    int table = cache_table(cache_row::AREA_CHANGES);
    uint8_t row[ac::row_size] = {};
    ac::set_server_id(row, cache_server_id());
    ac::set_x(row, area_x(area));
    ac::set_y(row, area_z(area));
    bool found = cache_expect(db_retrieve(table, row, db_equal, "PRIMARY"),
                              "treat_event_all_object_attributes_loaded() : db_retrieve()",
                              db_err_no_record) == 0;
    if (!found) {
      // Built from the key alone: only the attributes stamp is set.
      std::memset(row, 0, sizeof row);
      ac::set_server_id(row, cache_server_id());
      ac::set_x(row, area_x(area));
      ac::set_y(row, area_z(area));
    }
    ac::set_attributes_stamp(row, stamp);
    if (found) {
      cache_expect(db_update(table, row, "PRIMARY"),
                   "treat_event_all_object_attributes_loaded() : db_update()");
    } else {
      add_cached_area_count(1);
      cache_expect(db_insert(table, row), "treat_event_all_object_attributes_loaded() : db_insert()");
    }
    transaction.end();
  }
  show_area_object_list(area, weight_limit);
  refresh_texture_memory_list();
  refresh_light_list();
  refresh_particle_list();
  refresh_sound_list();
  return 0;
}

void show_area_object_list(uint16_t area, uint32_t weight_limit) {
  {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    if (edit_object_state.awaited_request != REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES) return;
    edit_object_state.awaited_request = 0;
  }
  bool was_open;
  {
    std::lock_guard<std::mutex> hold(editing_answers.lock);
    editing_answers.list_objects_area = area;
    editing_answers.list_objects_weight_limit = weight_limit;
    was_open = editing_answers.list_objects_open != 0;
    editing_answers.list_objects_open = 1;
  }
  if (was_open)
    current_user_port().post_to_dialog(DIALOG_LIST_OBJECTS, CODE_LIST_REFRESH);
  else
    current_user_port().open_dialog(DIALOG_LIST_OBJECTS);
}

void refresh_texture_memory_list() {
  {
    std::lock_guard<std::mutex> hold(editing_answers.lock);
    if (!editing_answers.texture_memory_pending) return;
    editing_answers.texture_memory_pending = 0;
  }
  current_user_port().post_to_dialog(DIALOG_TEXTURE_MEMORY, CODE_ACTIVE_LIST_REFRESH);
}

namespace {

void count_change_and_post(uint32_t editing_answers_record::*counter, int32_t dialog) {
  {
    std::lock_guard<std::mutex> hold(editing_answers.lock);
    ++(editing_answers.*counter);
  }
  current_user_port().post_to_dialog(dialog, CODE_ACTIVE_LIST_REFRESH);
}

}  // namespace

void refresh_light_list() {
  count_change_and_post(&editing_answers_record::light_list_changes, DIALOG_ACTIVE_LIGHTS);
}
void refresh_particle_list() {
  count_change_and_post(&editing_answers_record::particle_list_changes, DIALOG_ACTIVE_PARTICLES);
}
void refresh_sound_list() {
  count_change_and_post(&editing_answers_record::sound_list_changes, DIALOG_ACTIVE_SOUNDS);
}
