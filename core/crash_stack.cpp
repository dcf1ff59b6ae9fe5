#include "core/crash_stack.h"

#include <cstring>

#include "core/crash_text.h"

namespace {

void put_text(const stack_line_sink& sink, const char* text) {
  sink.write_text(sink.context, text, crash_text_length(text));
}

void remember(repeat_fold_state& s, uint64_t address) {
  if (s.count == repeat_fold_capacity) {
    std::memmove(s.addresses, s.addresses + 1, sizeof s.addresses[0] * (repeat_fold_capacity - 1));
    --s.count;
  }
  s.addresses[s.count++] = address;
}

}  // namespace

int add_stack_line(repeat_fold_state& s, uint64_t address, const stack_line_sink& sink) {
  if (s.repeat == 0) {
    int found = -1;
    for (int i = 0; i < s.count; ++i)
      if (s.addresses[i] == address) {
        found = i;
        break;
      }
    if (found < 0) {
      remember(s, address);
      sink.write_line(sink.context, address);
      return 0;
    }
    // What was remembered from here on is the cycle that starts again.
    std::memmove(s.addresses, s.addresses + found, sizeof s.addresses[0] * (s.count - found));
    s.count -= found;
    if (s.count == 1) {
      s.position = 0;
      s.repeat = 2;
      return 1;
    }
    s.position = 1;
    s.repeat = 1;
    return 0;
  }
  if (address == s.addresses[s.position]) {
    if (++s.position == s.count) {
      s.position = 0;
      ++s.repeat;
      return s.count;
    }
    return 0;
  }
  flush_repeated_lines(s, sink);
  s.count = 0;
  s.repeat = 0;
  s.position = 0;
  remember(s, address);
  sink.write_line(sink.context, address);
  return 0;
}

void flush_repeated_lines(repeat_fold_state& s, const stack_line_sink& sink) {
  if (s.repeat == 0) return;
  if (s.repeat == 2 && s.count == 1) {
    sink.write_line(sink.context, s.addresses[0]);
  } else if (s.repeat > 1) {
    char buffer[80];
    crash_text t(buffer, sizeof buffer);
    crash_put(t, "    (previous ");
    if (s.count == 1) {
      crash_put(t, "line");
    } else {
      crash_put_dec(t, s.count);
      crash_put(t, " lines");
    }
    crash_put(t, " repeated ");
    crash_put_dec(t, s.repeat - 1);
    crash_put(t, " time");
    if (s.repeat - 1 > 1) crash_put_char(t, 's');
    crash_put(t, ")\r\n");
    sink.write_text(sink.context, t.data, t.length);
  }
  for (int i = 0; i < s.position; ++i) sink.write_line(sink.context, s.addresses[i]);
  s.repeat = 0;
  s.position = 0;
}

void walk_stack(const stack_walk_input& in, repeat_fold_state& s, const stack_line_sink& sink) {
  auto inside = [&](uint64_t address, uint64_t size) {
    return address >= in.region_start && address <= in.region_end &&
           in.region_end - address >= size;
  };
  auto read = [](uint64_t address) {
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(address), sizeof v);
    return v;
  };

  add_stack_line(s, in.pc, sink);
  uint64_t fp = in.fp;
  if (!inside(fp, 1) && in.region_end - in.region_start >= 16) fp = in.region_end - 16;
  int steps = 0;

  if (in.guess) {
    put_text(sink, "    --- begin guessed ips ---\r\n");
    // Return addresses sit 8 bytes above 16-byte boundaries at call sites.
    uint64_t slot = ((in.sp - 8) & ~uint64_t{15}) + 8;
    while (steps < stack_walk_step_limit && slot < fp && inside(slot, 8)) {
      ++steps;
      uint64_t value = read(slot);
      if (in.in_program_code(value - 2)) steps -= add_stack_line(s, value - 2, sink);
      slot += 16;
    }
    put_text(sink, "    --- end guessed ips ---\r\n");
  }

  while (steps < stack_walk_step_limit && inside(fp, 16)) {
    uint64_t next = read(fp);
    uint64_t ret = read(fp + 8);
    if (ret == 0) break;  // the outermost frame's record, not a call
    ++steps;
    // The address inside the call instruction, not the one after it.
    steps -= add_stack_line(s, ret - 2, sink);
    if (in.on_frame) in.on_frame(in.frame_context, ret - 2);
    // Callers' frames lie higher; a chain that does not climb is broken
    // and would otherwise loop for ever through the folding.
    if (next <= fp) break;
    fp = next;
  }
  flush_repeated_lines(s, sink);
  put_text(sink, "\r\n");
}
