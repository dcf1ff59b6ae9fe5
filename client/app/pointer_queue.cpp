#include "client/app/pointer_queue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "client/app/client_utilities.h"
#include "client/app/window_renderer.h"
#include "client/cache/cache_store.h"
#include "client/cache/uploads.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/transaction_guard.h"
#include "gui/ui_scale.h"
#include "image/image.h"
#include "image/texture.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "tables/schema_client.h"

image_drop_record image_drops;
void (*release_pointer_holds)() = nullptr;
void (*single_texture_queued)(uint32_t number) = nullptr;

namespace {

void show_menu_for_real(menu_items items, int32_t x, int32_t y) {
  show_popup_menu(POPUP_MENU_DIALOG, std::move(items), x, y, 0);
}

}  // namespace

void (*show_pending_menu)(menu_items items, int32_t x, int32_t y) = show_menu_for_real;

namespace {

// ---- the mouse-button queue

checked_mutex button_lock;
uint8_t button_states[POINTER_BUTTONS] KEROVA_GUARDED_BY(button_lock) = {};
pointer_change ring[POINTER_QUEUE_SIZE] KEROVA_GUARDED_BY(button_lock);
uint32_t ring_head KEROVA_GUARDED_BY(button_lock) = 0;
uint32_t ring_tail KEROVA_GUARDED_BY(button_lock) = 0;

void reset_locked() KEROVA_REQUIRES(button_lock) {
  ring_head = ring_tail = 0;
  std::memset(button_states, 0, sizeof button_states);
}

// ---- drag state, texture area, popup

checked_mutex drag_lock;
inventory_drag_state drag KEROVA_GUARDED_BY(drag_lock);

checked_mutex area_lock;
int32_t area_left KEROVA_GUARDED_BY(area_lock) = 0;
int32_t area_top KEROVA_GUARDED_BY(area_lock) = 0;
int32_t area_width KEROVA_GUARDED_BY(area_lock) = 0;
int32_t area_height KEROVA_GUARDED_BY(area_lock) = 0;

checked_mutex popup_lock;
std::optional<menu_items> left_popup KEROVA_GUARDED_BY(popup_lock);
uint64_t left_popup_key KEROVA_GUARDED_BY(popup_lock) = 0;

// A dropped picture is never decoded or framed beyond the readers' budget.
constexpr uint64_t drop_pixel_budget = IMAGE_DEFAULT_PIXEL_BUDGET;

void store_texture(const uint8_t sign[16], std::span<const uint8_t> blob, const char* what) {
  cache_transaction t;
  t.begin_or_join(cache_database, what);
  if (!fetch_container_content(1, sign, blob))
    trace_printf("warning: %s : the texture was not stored\n", what);
  t.commit_or_stop(what);
}

void ask_exists(uint32_t tag, const uint8_t sign[16]) {
  uint8_t job[25];
  store_u32(job, REQUEST_TYPE_TEST_CONTAINERS_EXIST);
  store_u32(job + 4, tag);
  job[8] = 1;
  std::memcpy(job + 9, sign, 16);
  upload_put_job({job, sizeof job});
}

// The first frame of an image file, within the drop budget.
bool decode_dropped_file(std::u16string_view file, pixel_image& out) {
  image_stream stream;
  if (image_stream_open_file(file, stream) < 0) return false;
  stream.pixel_budget = drop_pixel_budget;
  if (image_reader_open(stream) < 0) {
    image_reader_close_source(stream);
    return false;
  }
  uint32_t width = 0, height = 0;
  image_reader_read_info(stream, width, height);
  pixel_image frame;
  int rc = -1;
  if (width && height && image_frame_allowed(stream, width, height)) {
    allocate_pixel_image(frame, width, height);
    rc = image_reader_decode(stream, {frame.data(), frame.byte_count()});
  }
  if (image_reader_close(stream) < 0 || rc < 0) return false;
  out = std::move(frame);
  return true;
}

void put_container(uint8_t typ, std::span<const uint8_t> content) {
  std::vector<uint8_t> job(5 + content.size());
  store_u32(job.data(), REQUEST_TYPE_PUT_CONTAINER);
  job[4] = typ;
  std::memcpy(job.data() + 5, content.data(), content.size());
  upload_put_job(job);
}

std::optional<std::vector<uint8_t>> cached_texture(const uint8_t sign[16], const char* what) {
  cache_transaction t;
  t.begin_or_join(cache_database, what);
  std::optional<std::vector<uint8_t>> content = read_cached_container(1, sign, 99);
  t.commit_or_stop(what);
  return content;
}

}  // namespace

void queue_mouse_button(int32_t x, int32_t y, uint32_t button, bool down) {
  if (button >= POINTER_BUTTONS) {
    trace_printf("fatal: queue_mouse_button() : button %u\n", button);
    std::abort();
  }
  checked_lock hold(button_lock);
  button_states[button] = down ? 1 : 0;
  if ((ring_head + 1) % POINTER_QUEUE_SIZE == ring_tail) {
    // No frame took the changes: start again with every button up.
    reset_locked();
    return;
  }
  pointer_change& c = ring[ring_head];
  c.x = x;
  c.y = y;
  std::memcpy(c.buttons, button_states, sizeof c.buttons);
  ring_head = (ring_head + 1) % POINTER_QUEUE_SIZE;
}

void reset_mouse_button_queue() {
  checked_lock hold(button_lock);
  reset_locked();
}

bool take_mouse_button_change(pointer_change& out) {
  checked_lock hold(button_lock);
  if (ring_tail == ring_head) return false;
  out = ring[ring_tail];
  ring_tail = (ring_tail + 1) % POINTER_QUEUE_SIZE;
  return true;
}

void current_mouse_buttons(uint8_t out[POINTER_BUTTONS]) {
  checked_lock hold(button_lock);
  std::memcpy(out, button_states, POINTER_BUTTONS);
}

void set_inventory_drag(const inventory_drag_state& d) {
  checked_lock hold(drag_lock);
  drag = d;
}

inventory_drag_state get_inventory_drag() {
  checked_lock hold(drag_lock);
  return drag;
}

void cancel_pointer_hold() {
  if (release_pointer_holds) release_pointer_holds();
  checked_lock hold(drag_lock);
  if (drag.state == INVENTORY_DRAG_ACTIVE) drag.state = INVENTORY_DRAG_NONE;
}

void set_texture_drop_area(int32_t left, int32_t top, int32_t width, int32_t height) {
  checked_lock hold(area_lock);
  area_left = left;
  area_top = top;
  area_width = width;
  area_height = height;
}

bool point_in_texture_drop_area(int32_t x, int32_t y) {
  checked_lock hold(area_lock);
  return x >= area_left && y >= area_top && int64_t(x) < int64_t(area_left) + area_width &&
         int64_t(y) < int64_t(area_top) + area_height;
}

void clear_image_drops() {
  checked_lock hold(image_drops.lock);
  for (image_drop_slot& s : image_drops.drops) s = {};
  for (single_texture_slot& s : image_drops.singles) s = {};
  image_drops.drop_number = 0;
  image_drops.single_counter = 0;
}

void drop_frame_size(uint32_t width, uint32_t height, uint32_t& w, uint32_t& h) {
  w = std::max<uint32_t>({1, width, uint32_t(uint64_t(height) * 4 / 3)});
  h = std::max<uint32_t>(1, uint32_t(uint64_t(w) * 3 / 4));
}

bool drop_image_at(int32_t x, int32_t y, pixel_image pixels) {
  uint32_t number;
  {
    checked_lock hold(image_drops.lock);
    image_drops.drop_number = (image_drops.drop_number + 1) % 65536;
    number = image_drops.drop_number;
    image_drop_slot& slot = image_drops.drops[number % 4];
    slot = {};
    slot.number = number;
    slot.x = x;
    slot.y = y;
  }
  queue_mouse_button(x, y, 4, true);
  queue_mouse_button(x, y, 4, false);
  uint32_t w, h;
  drop_frame_size(pixels.width, pixels.height, w, h);
  // A tall, thin picture frames to many times its own size: refuse beyond the budget.
  if (pixels.empty() || uint64_t(w) * h > drop_pixel_budget ||
      replace_with_converted_image(pixels, w, h, 0xFF000000, true, true, true) < 0) {
    trace_printf("warning: drop_image_at() : a %u x %u picture framed to %u x %u refused\n",
                 pixels.width, pixels.height, w, h);
    return false;
  }
  std::vector<uint8_t> none, blob;
  prepare_texture_pixels(pixels, none, blob, true, 0);
  if (blob.empty()) return false;
  uint8_t sign[16];
  sha256_of_buffer(blob, sign);
  {
    checked_lock hold(image_drops.lock);
    image_drop_slot& slot = image_drops.drops[number % 4];
    if (slot.number == number) std::memcpy(slot.sign, sign, 16);
  }
  store_texture(sign, blob, "drop_image_at()");
  ask_exists(DROP_TAG_BASE + number, sign);
  return true;
}

void queue_single_texture(const uint8_t sign[16]) {
  uint32_t counter;
  {
    checked_lock hold(image_drops.lock);
    image_drops.single_counter = (image_drops.single_counter + 1) % 100;
    counter = image_drops.single_counter;
    single_texture_slot& slot = image_drops.singles[counter % 8];
    slot.number = counter;
    std::memcpy(slot.sign, sign, 16);
  }
  if (single_texture_queued) single_texture_queued(counter);
  ask_exists(SINGLE_TEXTURE_TAG_BASE + counter, sign);
}

void treat_dropped_file(int32_t x, int32_t y, std::u16string_view file) {
  if (point_in_texture_drop_area(unscale_length(x), unscale_length(y))) {
    std::vector<uint8_t> blob;
    if (load_image_file(file, blob, 0) < 0 || blob.empty()) {
      trace_printf("warning: treat_dropped_file() : the file is no image\n");
      return;
    }
    uint8_t sign[16];
    sha256_of_buffer(blob, sign);
    store_texture(sign, blob, "treat_dropped_file()");
    queue_single_texture(sign);
    return;
  }
  pixel_image pixels;
  if (!decode_dropped_file(file, pixels)) {
    trace_printf("warning: treat_dropped_file() : the file is no image within the limits\n");
    return;
  }
  (void)drop_image_at(x, y, std::move(pixels));
}

void apply_dragged_texture(int32_t x, int32_t y) {
  const inventory_drag_state d = get_inventory_drag();
  if (d.kind != DRAGGED_TEXTURE) return;
  bool found = false;
  std::vector<uint8_t> blob;
  {
    cache_transaction t;
    t.begin_or_join(inventory_database, "apply_dragged_texture()");
    blob = read_inventory_container(1, d.key, found);
    t.commit_or_stop("apply_dragged_texture()");
  }
  if (!found) return;
  pixel_image pixels;
  if (decode_image_blob(blob, pixels, drop_pixel_budget) < 0 || pixels.empty()) return;
  (void)drop_image_at(x, y, std::move(pixels));
}

bool accept_drop(int32_t, int32_t) { return true; }

namespace {
void drop_file(std::u16string_view file, int x, int y) { treat_dropped_file(x, y, file); }
bool accept_at(int x, int y) { return accept_drop(x, y); }
}  // namespace

drop_target make_main_drop_target(wsys_window window) {
  drop_target t{};
  t.window = window;
  t.accept = accept_at;
  t.drop = drop_file;
  return t;
}

namespace {
checked_mutex main_target_lock;
drop_target main_target KEROVA_GUARDED_BY(main_target_lock){};
bool main_target_started KEROVA_GUARDED_BY(main_target_lock) = false;
}  // namespace

void start_main_drop_target() {
  checked_lock hold(main_target_lock);
  const wsys_window window = window_main_handle();
  if (main_target_started || window == 0) return;
  main_target = make_main_drop_target(window);
  if (start_drop_target(main_target) == 0)
    main_target_started = true;
  else
    trace_printf("warning: start_main_drop_target() : the main window takes no drops\n");
}

void stop_main_drop_target() {
  checked_lock hold(main_target_lock);
  if (!main_target_started) return;
  stop_drop_target(main_target);
  main_target_started = false;
}

void send_drop_image_event(image_drop_slot& slot) {
  uint8_t job[DROP_IMAGE_EVENT_SIZE];
  store_u32(job, REQUEST_TYPE_EVENT_DROP_IMAGE);
  std::memcpy(job + 4, slot.sign, 16);
  store_u32(job + 20, slot.target);
  job[24] = uint8_t(slot.mesh);
  std::memcpy(job + 25, slot.hit, 12);
  for (int k = 0; k < 3; ++k) store_u32(job + 37 + 4 * k, uint32_t(slot.mesh_point[k]));
  upload_put_job({job, sizeof job});
  slot = {};
}

// The answers echo the question's typ, which is always 1 (textures).
void upload_dropped_image(uint32_t n, uint8_t, uint8_t flag) {
  checked_lock hold(image_drops.lock);
  image_drop_slot& slot = image_drops.drops[n % 4];
  if (slot.number != n) return;  // a newer drop took the slot
  bool ok = true;
  if (flag == 0) {
    std::optional<std::vector<uint8_t>> content =
        cached_texture(slot.sign, "upload_dropped_image()");
    if (content)
      put_container(1, *content);
    else
      ok = false;
  }
  if (!ok) return;
  slot.uploaded = 1;
  if (slot.target != 0) send_drop_image_event(slot);
}

void upload_single_texture(uint32_t n, uint8_t, uint8_t flag) {
  checked_lock hold(image_drops.lock);
  single_texture_slot& slot = image_drops.singles[n % 8];
  if (slot.number != n || flag != 0) return;
  std::optional<std::vector<uint8_t>> content = cached_texture(slot.sign, "upload_single_texture()");
  if (content) put_container(1, *content);
}

namespace {
void set_drop_target(image_drop_slot& slot, uint32_t object_id, int8_t mesh, const uint8_t hit[12],
                     const int32_t mesh_point[3]) KEROVA_REQUIRES(image_drops.lock) {
  slot.target = object_id;
  slot.mesh = mesh;
  std::memcpy(slot.hit, hit, sizeof slot.hit);
  std::memcpy(slot.mesh_point, mesh_point, sizeof slot.mesh_point);
  if (slot.uploaded) send_drop_image_event(slot);
}
}  // namespace

void note_drop_target(uint32_t n, uint32_t object_id, int8_t mesh, const uint8_t hit[12],
                      const int32_t mesh_point[3]) {
  checked_lock hold(image_drops.lock);
  image_drop_slot& slot = image_drops.drops[n % 4];
  if (slot.number != n || object_id == 0) return;
  set_drop_target(slot, object_id, mesh, hit, mesh_point);
}

void complete_image_drop(int32_t x, int32_t y, uint32_t object_id, int8_t mesh, const uint8_t hit[12],
                         const int32_t mesh_point[3]) {
  if (object_id == 0) return;
  checked_lock hold(image_drops.lock);
  for (image_drop_slot& slot : image_drops.drops) {
    if (slot.number != 0 && slot.x == x && slot.y == y) set_drop_target(slot, object_id, mesh, hit, mesh_point);
  }
}

void leave_pending_popup(menu_items items, uint64_t object_key) {
  checked_lock hold(popup_lock);
  left_popup = std::move(items);
  left_popup_key = object_key;
}

void show_pending_popup(int32_t x, int32_t y) {
  std::optional<menu_items> items;
  {
    checked_lock hold(popup_lock);
    if (!left_popup) return;
    items = std::move(left_popup);
    left_popup.reset();
    uint8_t key[8];
    store_u64(key, left_popup_key);
    set_current_menu_object(key);
  }
  show_pending_menu(std::move(*items), x, y);
}

uint64_t pending_popup_object() {
  uint8_t key[8];
  current_menu_object(key);
  return load_u64(key);
}
