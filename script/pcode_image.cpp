// Image building: constants placed behind the code, header and event entry
// table written over the bytes reserved for them, buffer cut to the image.
#include "script/pcode_image.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/fatal.h"
#include "core/little_endian.h"

namespace {

uint32_t saturate32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

}  // namespace

uint32_t round16(uint64_t x) { return saturate32((x + 15) & ~static_cast<uint64_t>(15)); }

uint32_t count_event_slots(std::span<const bool> declared) {
  // START (index 0) never raises the count above 2.
  for (uint32_t i =
           static_cast<uint32_t>(std::min<std::size_t>(declared.size(), pcode_event_count));
       i-- > 1;) {
    if (declared[i]) return (i + 2) & ~1u;
  }
  return 2;
}

void reserve_image_header(uint32_t event_slots) {
  if (generator.size != 0) fatal_check_failed("reserve_image_header: code buffer not empty");
  ensure_code_space(pcode_header_size + 2 * event_slots);
  std::vector<uint8_t> zeros(pcode_header_size + 2 * event_slots, 0);
  emit_bytes(zeros);
}

uint32_t add_constant_bytes(std::span<const uint8_t> bytes, uint32_t area_start) {
  uint32_t end = generator.size;
  if (!bytes.empty() && end >= area_start && end - area_start >= bytes.size()) {
    // The first place in increasing offset, inside a longer constant too.
    const void* hit =
        memmem(generator.buffer.data() + area_start, end - area_start, bytes.data(), bytes.size());
    if (hit != nullptr)
      return static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - generator.buffer.data());
  }
  emit_bytes(bytes);
  return end;
}

int place_constant_objects(std::span<image_constant> constants) {
  // Longest first, so a shorter constant can share the bytes of a longer one.
  std::vector<std::size_t> order(constants.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return constants[a].bytes.size() > constants[b].bytes.size();
  });
  uint32_t area_start = generator.size;
  for (std::size_t index : order) {
    const image_constant& c = constants[index];
    if (c.references.empty()) continue;
    uint32_t offset = add_constant_bytes(c.bytes, area_start);
    // Offsets go into u16 operands; past the image limit the image is
    // refused anyway, so stop before a patch could not hold the offset.
    if (offset > 0xFFFF || generator.size > pcode_image_limit) return pcode_image_too_large;
    for (uint32_t position : c.references) patch_u16(offset, position);
  }
  return 0;
}

void patch_u16(uint32_t value, uint32_t position) {
  if (value > 0xFFFF || generator.size < 2 || position > generator.size - 2) {
    fatal_check_failed("patch_u16: value or position outside the code buffer");
  }
  generator.buffer[position] = static_cast<uint8_t>(value);
  generator.buffer[position + 1] = static_cast<uint8_t>(value >> 8);
}

void write_pcode_bytes(uint32_t position, std::span<const uint8_t> bytes) {
  if (position > generator.size || bytes.size() > generator.size - position) {
    fatal_check_failed("write_pcode_bytes: range outside the code buffer");
  }
  if (!bytes.empty()) std::memcpy(&generator.buffer[position], bytes.data(), bytes.size());
}

pcode_header compute_pcode_header(const pcode_layout& layout) {
  pcode_header h;
  uint64_t frames = round16(static_cast<uint64_t>(layout.work_end) + pcode_register_bytes);
  uint64_t int_stack = round16(4 * static_cast<uint64_t>(std::max(layout.maxima.ints, 0)));
  uint64_t call_stack = round16(4 * static_cast<uint64_t>(std::max(layout.maxima.calls, 0)));
  uint64_t address_frames = round16(layout.address_end);
  uint64_t address_stack = round16(4 * static_cast<uint64_t>(std::max(layout.maxima.addresses, 0)));
  h.image_size = round16(layout.content_size);
  h.globals_size = round16(layout.globals_size);
  h.work_segment_size = saturate32(frames + int_stack + call_stack);
  h.parameter_segment_size = saturate32(address_frames + address_stack);
  h.int_stack_offset = saturate32(frames);
  h.call_stack_offset = saturate32(frames + int_stack);
  h.address_stack_offset = saturate32(address_frames);
  h.int_stack_entries = static_cast<uint32_t>(std::max(layout.maxima.ints, 0));
  h.call_stack_entries = static_cast<uint32_t>(std::max(layout.maxima.calls, 0));
  h.address_stack_entries = static_cast<uint32_t>(std::max(layout.maxima.addresses, 0));
  h.event_slots = layout.event_slots;
  return h;
}

int check_pcode_limits(const pcode_header& h) {
  uint64_t total = static_cast<uint64_t>(h.image_size) + h.globals_size + h.parameter_segment_size;
  if (h.image_size > pcode_image_limit || h.globals_size > pcode_image_limit ||
      h.parameter_segment_size > pcode_image_limit || total > pcode_image_limit) {
    return pcode_image_too_large;
  }
  if (h.work_segment_size > pcode_work_limit) return pcode_locals_too_large;
  return 0;
}

int build_pcode_header(const pcode_layout& layout, std::span<const bool> declared,
                       std::span<const uint32_t> entries) {
  pcode_header h = compute_pcode_header(layout);
  int status = check_pcode_limits(h);
  if (status < 0) return status;
  if (generator.size < pcode_header_size + 2 * h.event_slots) {
    fatal_check_failed("build_pcode_header: header not reserved");
  }
  const uint32_t words[12] = {h.version,
                              h.image_size,
                              h.globals_size,
                              h.work_segment_size,
                              h.parameter_segment_size,
                              h.int_stack_offset,
                              h.call_stack_offset,
                              h.address_stack_offset,
                              h.int_stack_entries,
                              h.call_stack_entries,
                              h.address_stack_entries,
                              h.event_slots};
  uint8_t bytes[pcode_header_size];
  for (int i = 0; i < 12; ++i) store_u32(bytes + 4 * i, words[i]);
  write_pcode_bytes(0, bytes);
  for (std::size_t i = 0; i < declared.size() && i < pcode_event_count; ++i) {
    if (!declared[i]) continue;
    if (i >= h.event_slots)
      fatal_check_failed("build_pcode_header: declared event beyond the slots");
    patch_u16(entries[i], pcode_header_size + 2 * static_cast<uint32_t>(i));
  }
  copy_pcode_image(h.image_size);
  return 0;
}

void copy_pcode_image(uint32_t size) {
  // The buffer already holds the bytes; cutting it in place (and zeroing
  // what lies past the written bytes) gives the same array without a copy.
  if (generator.size < size && generator.size < generator.buffer.size()) {
    std::memset(generator.buffer.data() + generator.size, 0,
                std::min<std::size_t>(size, generator.buffer.size()) - generator.size);
  }
  generator.buffer.resize(size, 0);
  generator.size = size;
}

int read_pcode_header(std::span<const uint8_t> image, pcode_header& h) {
  if (image.size() <= pcode_header_size) return -1;
  uint32_t words[12];
  for (int i = 0; i < 12; ++i) words[i] = load_u32(image.data() + 4 * i);
  if (words[0] != pcode_version || words[1] != image.size()) return -1;
  h = {words[0], words[1], words[2], words[3], words[4],  words[5],
       words[6], words[7], words[8], words[9], words[10], words[11]};
  return 0;
}

int check_pcode_image(std::span<const uint8_t> image, const char** reason) {
  const char* dummy = nullptr;
  if (reason == nullptr) reason = &dummy;
  pcode_header h;
  if (read_pcode_header(image, h) < 0) {
    *reason = "not longer than the header, version not 1, or size word not the length";
    return -1;
  }
  if (h.image_size % 16 != 0 || h.globals_size % 16 != 0 || h.work_segment_size % 16 != 0 ||
      h.parameter_segment_size % 16 != 0) {
    *reason = "a size not a multiple of 16";
    return -1;
  }
  if (check_pcode_limits(h) < 0) {
    *reason = "beyond the image or work limits";
    return -1;
  }
  if (h.event_slots < 2 || h.event_slots % 2 != 0 || h.event_slots > pcode_event_count) {
    *reason = "bad event slot count";
    return -1;
  }
  uint32_t code_start = pcode_header_size + 2 * h.event_slots;
  if (code_start >= h.image_size) {
    *reason = "no code after the event table";
    return -1;
  }
  if (h.int_stack_offset < pcode_register_bytes || h.int_stack_offset % 16 != 0 ||
      h.call_stack_offset != h.int_stack_offset + round16(4ull * h.int_stack_entries) ||
      h.work_segment_size != h.call_stack_offset + round16(4ull * h.call_stack_entries) ||
      h.address_stack_offset % 16 != 0 ||
      h.parameter_segment_size !=
          h.address_stack_offset + round16(4ull * h.address_stack_entries)) {
    *reason = "stack offsets do not match the sizes";
    return -1;
  }
  for (uint32_t i = 0; i < h.event_slots; ++i) {
    uint32_t entry =
        static_cast<uint32_t>(image[48 + 2 * i]) | static_cast<uint32_t>(image[49 + 2 * i]) << 8;
    if (entry != 0 && (entry < code_start || entry >= h.image_size)) {
      *reason = "event entry outside the code";
      return -1;
    }
    if (i == 0 && entry == 0) {
      *reason = "no START entry";
      return -1;
    }
  }
  return 0;
}
