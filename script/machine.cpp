// Loading an image, starting an event (entry point and parameters), the
// run context, the runtime-error report and the bytes of saved runs.
#include "script/machine.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/little_endian.h"
#include "core/trace.h"
#include "script/compiler.h"

void script_run_context::script_id(uint8_t out[8]) const {
  store_u32(out, object_id);
  store_u32(out + 4, item_nr);
}

void set_builtin_error(script_run_context& context, const char* format, ...) {
  char text[builtin_error_text_size + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::memset(context.error_text, 0, sizeof context.error_text);
  for (uint32_t i = 0; i < builtin_error_text_size && text[i] != 0; ++i) {
    context.error_text[i] = static_cast<unsigned char>(text[i]);
  }
}

void clear_run_flags(script_run_context& context) {
  std::memset(context.error_text, 0, sizeof context.error_text);
  context.remove_object = false;
}

int load_pcode_image(std::span<const uint8_t> image, loaded_script& script, const char** reason) {
  const char* dummy = nullptr;
  if (reason == nullptr) reason = &dummy;
  if (check_pcode_image(image, reason) != 0) return -1;
  pcode_header h;
  if (read_pcode_header(image, h) != 0) {
    *reason = "unreadable header";
    return -1;
  }
  // The stacks must lie below the event area and inside the parameter
  // segment; the compiler keeps them there, a damaged image may not.
  if (uint64_t(h.work_segment_size) > event_key_offset ||
      uint64_t(h.parameter_segment_size) > parameter_segment_size || h.globals_size > 65536 ||
      h.image_size > pcode_image_limit) {
    *reason = "segments beyond the machine's sizes";
    return -1;
  }
  script.image.assign(image.begin(), image.end());
  script.header = h;
  script.globals.assign(h.globals_size, 0);
  verify_pcode_image(script.image, h, script.plan);
  return 0;
}

uint32_t get_event_entry_pc(const loaded_script& script, int32_t event_number) {
  if (event_number < 0 || uint32_t(event_number) >= script.header.event_slots) return 0;
  const uint8_t* p = script.image.data() + pcode_header_size + 2 * event_number;
  return load_u16(p);
}

namespace {

// Lays the parameters of one event out as the machine gives them to the
// handler: ints on the int stack, strings and records copied into the event
// parameter area with their addresses on the address stack.
class event_placer {
 public:
  event_placer(const loaded_script& script, script_shared_segments& shared,
               const script_run_context& context)
      : h_(script.header), work_(shared.work.data()), parameters_(shared.parameters.data()) {
    std::memcpy(data_, context.event_data.data(),
                std::min<uint32_t>(context.event_length, event_data_limit));
  }
  bool failed() const { return failed_; }
  uint32_t int_count() const { return isp_; }
  uint32_t address_count() const { return asp_; }

  int32_t word(uint32_t at) const { return int32_t(load_u32(data_ + at)); }
  uint16_t half(uint32_t at) const { return load_u16(data_ + at); }
  const uint8_t* data() const { return data_; }

  void push_int(int32_t v) {
    if (isp_ >= h_.int_stack_entries) return fail();
    store_u32(work_ + h_.int_stack_offset + 4 * isp_++, uint32_t(v));
  }
  void push_address(uint32_t a) {
    if (asp_ >= h_.address_stack_entries) return fail();
    store_u32(parameters_ + h_.address_stack_offset + 4 * asp_++, a);
  }
  void key() { push_address(make_script_address(2, event_key_offset)); }
  // A string: its length at length_at, its characters from chars_at; chars
  // bytes copied (the fixed field of some events) or 2L.
  void string(uint32_t length_at, uint32_t chars_at, uint32_t max, uint32_t fixed_bytes = 0) {
    uint32_t length = half(length_at);
    uint32_t bytes = fixed_bytes != 0 ? fixed_bytes : 2 * length;
    if (length > max || 2 * length > bytes || chars_at + bytes > event_data_limit) return fail();
    uint8_t* to = place(2 + bytes);
    if (to == nullptr) return;
    to[0] = uint8_t(length);
    to[1] = uint8_t(length >> 8);
    std::memcpy(to + 2, data_ + chars_at, bytes);
  }
  // An 8-bit text of at most max bytes ending at its first zero, widened.
  void latin_string(uint32_t at, uint32_t max) {
    uint32_t length = 0;
    while (length < max && data_[at + length] != 0) ++length;
    uint8_t* to = place(2 + 2 * length);
    if (to == nullptr) return;
    to[0] = uint8_t(length);
    to[1] = 0;
    for (uint32_t i = 0; i < length; ++i) {
      to[2 + 2 * i] = data_[at + i];
      to[3 + 2 * i] = 0;
    }
  }
  void record(uint32_t at, uint32_t size) {
    uint8_t* to = place(size);
    if (to != nullptr) std::memcpy(to, data_ + at, size);
  }
  // A string of one character, or empty when code is 0.
  void character(uint8_t code) {
    uint8_t* to = place(code != 0 ? 4 : 2);
    if (to == nullptr) return;
    to[0] = code != 0 ? 1 : 0;
    to[1] = 0;
    if (code != 0) {
      to[2] = code;
      to[3] = 0;
    }
  }

 private:
  uint8_t* place(uint32_t size) {
    if (cursor_ + size > sitter_cursor_offset) {
      fail();
      return nullptr;
    }
    push_address(make_script_address(2, cursor_));
    uint8_t* to = work_ + cursor_;
    cursor_ += size;
    return to;
  }
  void fail() { failed_ = true; }

  const pcode_header& h_;
  uint8_t* work_;
  uint8_t* parameters_;
  uint8_t data_[event_data_limit] = {};
  uint32_t cursor_ = event_parameter_offset;
  uint32_t isp_ = 0, asp_ = 0;
  bool failed_ = false;
};

}  // namespace

int start_script_event(const loaded_script& script, script_shared_segments& shared,
                       script_run_context& context) {
  uint32_t entry = get_event_entry_pc(script, context.event_number);
  if (entry == 0) return 0;
  uint8_t* work = shared.work.data();
  std::memset(work, 0, pcode_register_bytes);
  store_u32(work, entry);
  event_placer p(script, shared, context);
  std::memcpy(work + event_key_offset, p.data(), 16);
  const uint32_t limit = script_string_limit;
  switch (context.event_number) {
    case 1:
      p.push_int(p.word(16));
      break;  // TIMER
    case 4:
      p.push_int(p.word(16));
      p.string(20, 22, limit);
      break;  // MESSAGE_RECEIVED
    case 7:
      p.key();
      p.string(16, 18, limit);
      break;  // LISTEN
    case 8:
      p.key();
      p.push_int(p.word(16));
      break;  // MENU_SELECTED
    case 9:
      p.string(16, 18, 50, 100);
      p.string(118, 120, limit);
      break;  // INVENTORY_DATA_ARRIVED
    case 10:
      p.string(16, 18, limit);
      break;  // TCP_RECEIVED
    case 13:
      p.key();
      p.push_int(p.word(16));
      p.latin_string(20, 32);
      break;  // MONEY_RECEIVED
    case 14:
      p.push_int(p.word(16));
      break;  // CHILD_DIED
    case 15:
      p.key();
      p.string(16, 18, 32);
      break;  // DETACHED
    case 16:
      p.record(16, 8);
      break;  // VEHICLE_CHANGED
    case 20:
      p.push_int(p.data()[16]);
      break;  // OWNER_LOGIN
    case 21:
      p.key();
      break;  // AVATAR_UNSITS
    case 23:
      p.record(2086, 8);
      p.push_int(p.word(16));
      p.string(20, 22, limit);
      break;  // KEROVA_MESSAGE
    case 24:
    case 25:
      p.key();
      p.push_int(p.word(16));
      break;  // SHOT, DAMAGE
    case 26:
      p.latin_string(16, 32);
      p.key();
      p.record(48, 8);
      p.push_int(p.word(56));
      break;  // APP_RESPONSE
    case 27:
      p.latin_string(16, 32);
      p.key();
      p.push_int(p.data()[48]);
      break;  // APP_FRIEND
    case 28:  // CONTROL_KEYS
      p.key();
      p.push_int(p.word(16));
      p.push_int(p.word(20));
      p.push_int(p.word(24));
      p.character(p.data()[28]);
      break;
    case 29:  // CAMERA_FOCUS
      p.push_int(p.data()[16]);
      p.push_int(p.word(17));
      p.push_int(p.word(21));
      p.push_int(p.word(25));
      p.push_int(p.word(29));
      break;
    default:
      break;  // no parameters
  }
  if (p.failed()) {
    trace_printf("script %u/%u: event %d data beyond its limits or the image's stacks\n",
                 context.object_id, context.item_nr, context.event_number);
    return -1;
  }
  store_u32(work + 4, p.int_count());
  store_u32(work + 12, p.address_count());
  store_u32(work + sitter_cursor_offset, 0);
  return 1;
}

pcode_registers read_registers(const script_shared_segments& shared) {
  const uint8_t* w = shared.work.data();
  return {load_u32(w), load_u32(w + 4), load_u32(w + 8), load_u32(w + 12)};
}

std::vector<uint32_t> runtime_error_positions(const loaded_script& script,
                                              const script_shared_segments& shared) {
  pcode_registers r = read_registers(shared);
  std::vector<uint32_t> positions;
  const pcode_header& h = script.header;
  for (uint32_t i = 0; i < r.call_sp && i < h.call_stack_entries; ++i) {
    positions.push_back(load_u32(shared.work.data() + h.call_stack_offset + 4 * i) - 3);
  }
  positions.push_back(r.pc - 1);
  return positions;
}

std::u16string make_runtime_report(std::span<const char16_t> source, const loaded_script& script,
                                   const script_shared_segments& shared,
                                   const script_run_context& context, int result_code) {
  std::u16string text;
  for (uint32_t i = 0; i < builtin_error_text_size && context.error_text[i] != 0; ++i) {
    text.push_back(context.error_text[i]);
  }
  std::u16string copy(source.begin(), source.end());
  while (!copy.empty() && copy.back() == 0) copy.pop_back();
  copy.push_back(0);
  running_script view;
  view.segments[0] = script.image;
  view.segments[1] = script.globals;
  view.segments[2] = shared.work;
  view.segments[3] = shared.parameters;
  runtime_error_info info;
  info.script = &view;
  info.positions = runtime_error_positions(script, shared);
  char error_text[compile_error_text_size];
  std::optional<std::vector<uint8_t>> image;
  (void)compile_script(copy, error_text, &info, uint32_t(result_code), &text, image);
  if (text.empty()) text = u"runtime error";
  return text;
}

void saved_run_signature(const uint8_t script_id[8], uint32_t part, uint8_t signature[16]) {
  std::memcpy(signature, script_id, 8);
  store_u32(signature + 8, part);
  store_u32(signature + 12, 0);
}

int save_script_run(script_saved_run_store& store, const uint8_t script_id[8], int result_code,
                    const loaded_script& script, const script_shared_segments& shared) {
  if (result_code != SCRIPT_SUCCESS && result_code != E_TIME_SLICE_EXHAUSTED) return 0;
  uint8_t signature[16];
  saved_run_signature(script_id, SAVED_GLOBALS, signature);
  int r = store.store_part(signature, script.globals);
  if (r < 0 || result_code != E_TIME_SLICE_EXHAUSTED) return r < 0 ? r : 0;
  // Only the live parts: the image's frames and stacks, then the event
  // area; the rest of the 1 MB segment is not the run's.
  const pcode_header& h = script.header;
  std::vector<uint8_t> work(shared.work.begin(), shared.work.begin() + h.work_segment_size);
  work.insert(work.end(), shared.work.begin() + event_key_offset, shared.work.end());
  saved_run_signature(script_id, SAVED_WORK, signature);
  r = store.store_part(signature, work);
  if (r < 0) return r;
  saved_run_signature(script_id, SAVED_PARAMETERS, signature);
  r = store.store_part(signature, std::span<const uint8_t>(shared.parameters.data(),
                                                           h.parameter_segment_size));
  return r < 0 ? r : 0;
}

int restore_script_globals(script_saved_run_store& store, const uint8_t script_id[8],
                           loaded_script& script) {
  uint8_t signature[16];
  saved_run_signature(script_id, SAVED_GLOBALS, signature);
  std::vector<uint8_t> bytes;
  int r = store.fetch_part(signature, bytes);
  if (r == -238) return 0;
  if (r < 0 || bytes.size() != script.header.globals_size) {
    trace_printf("script: saved globals damaged (%d, %zu bytes)\n", r, bytes.size());
    return -1;
  }
  script.globals = std::move(bytes);
  return 0;
}

int restore_suspended_run(script_saved_run_store& store, const uint8_t script_id[8],
                          loaded_script& script, script_shared_segments& shared) {
  if (restore_script_globals(store, script_id, script) < 0) return -1;
  uint8_t signature[16];
  std::vector<uint8_t> work, parameters;
  saved_run_signature(script_id, SAVED_WORK, signature);
  int r1 = store.fetch_part(signature, work);
  saved_run_signature(script_id, SAVED_PARAMETERS, signature);
  int r2 = store.fetch_part(signature, parameters);
  const pcode_header& h = script.header;
  constexpr uint32_t event_area = work_segment_size - event_key_offset;
  // A part holds the live bytes as saved above, or the whole segment.
  bool work_live = work.size() == uint64_t(h.work_segment_size) + event_area;
  bool parameters_live = parameters.size() == h.parameter_segment_size;
  if (r1 < 0 || r2 < 0 || (!work_live && work.size() != work_segment_size) ||
      (!parameters_live && parameters.size() != parameter_segment_size)) {
    trace_printf("script: saved run missing or damaged (%d, %d)\n", r1, r2);
    return -1;
  }
  if (work_live) {
    std::vector<uint8_t> whole(work_segment_size, 0);
    std::memcpy(whole.data(), work.data(), h.work_segment_size);
    std::memcpy(whole.data() + event_key_offset, work.data() + h.work_segment_size, event_area);
    work = std::move(whole);
  }
  if (parameters_live) parameters.resize(parameter_segment_size, 0);
  uint32_t pc = load_u32(work.data()), isp = load_u32(work.data() + 4),
           csp = load_u32(work.data() + 8), asp = load_u32(work.data() + 12);
  if (pc < pcode_header_size + 2 * h.event_slots || pc >= h.image_size ||
      isp > h.int_stack_entries || csp > h.call_stack_entries || asp > h.address_stack_entries) {
    trace_printf("script: saved registers outside the image or its stacks\n");
    return -1;
  }
  shared.work = std::move(work);
  shared.parameters = std::move(parameters);
  return 0;
}

bool may_act_on_avatar(const script_run_context& context, const uint8_t key[16]) {
  const script_world_services* w = context.world;
  if (w == nullptr || w->find_avatar_session == nullptr) return false;
  int session = w->find_avatar_session(w->user, key);
  if (session < 0) return false;
  if (std::memcmp(key, context.event_data.data(), 16) == 0) return true;
  uint8_t owner[16] = {};
  if (w->current_object_owner != nullptr) w->current_object_owner(w->user, owner);
  if (std::memcmp(key, owner, 16) == 0) return true;
  if (w->session_area == nullptr || w->area_domain == nullptr || w->member_rank == nullptr ||
      w->current_object_area == nullptr) {
    return false;
  }
  uint8_t avatar_area[2], object_area[2];
  w->session_area(w->user, session, avatar_area);
  w->current_object_area(w->user, object_area);
  uint32_t domain = w->area_domain(w->user, avatar_area);
  if (w->member_rank(w->user, domain, owner) < 3) return false;
  int dx = std::abs(int(avatar_area[0]) - int(object_area[0]));
  int dy = std::abs(int(avatar_area[1]) - int(object_area[1]));
  if (std::max(dx, dy) <= 4) return true;
  return w->area_domain(w->user, object_area) == domain;
}
