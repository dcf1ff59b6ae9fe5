// The trace file. One lock serialises opening and every write, rotation
// included, so that whole messages stay together and in order.
#include "core/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/format.h"
#include "core/time.h"
#include "platform/clock.h"

std::atomic<bool> trace_switched_on{false};

namespace {

constexpr size_t trace_chunk = 1024;

struct trace_state {
  std::atomic<int> handle{-1};  // read unlocked only as a shortcut
  std::string file_name;
  std::string rotation_name;
  uint64_t size_limit = 0;
  bool date_switch = false;
  bool time_switch = false;
  bool millisecond_switch = false;
  bool at_line_start = true;
  uint64_t size = 0;  // bytes in the file: its size at opening plus what we wrote
  // The date of the last prefix, by local day number, so that a line of the
  // same day only works out its time of day.
  int64_t prefix_day = -1;
  date_time_record prefix_date{};
};

trace_state state;
std::mutex trace_lock;

// Under the lock; counts what reaches the file.
void write_all(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the rest of this write is lost
    state.size += static_cast<uint64_t>(n);
    data += n;
    count -= static_cast<size_t>(n);
  }
}

// Collects the formatted text with line feeds as CR LF, writing each full
// 1024-byte chunk as it fills.
struct chunk_writer {
  int fd = -1;
  size_t fill = 0;
  char buffer[trace_chunk];

  void flush() {
    write_all(fd, buffer, fill);
    fill = 0;
  }
};

int put_chunk(void* context, const char* text, size_t count) {
  auto* w = static_cast<chunk_writer*>(context);
  while (count > 0) {
    // Plain bytes in runs up to the next line feed, each line feed as CR LF;
    // the buffer is written out when the next byte (or pair) would not fit.
    const char* feed = static_cast<const char*>(std::memchr(text, '\n', count));
    size_t run = feed ? static_cast<size_t>(feed - text) : count;
    while (run > 0) {
      if (w->fill + 2 > trace_chunk) w->flush();
      size_t n = std::min(run, trace_chunk - 1 - w->fill);
      std::memcpy(w->buffer + w->fill, text, n);
      w->fill += n;
      text += n;
      count -= n;
      run -= n;
    }
    if (feed) {
      if (w->fill + 2 > trace_chunk) w->flush();
      w->buffer[w->fill++] = '\r';
      w->buffer[w->fill++] = '\n';
      ++text;
      --count;
    }
  }
  return 0;
}

void put_two_digits(char*& p, unsigned value) {
  *p++ = static_cast<char>('0' + value / 10 % 10);
  *p++ = static_cast<char>('0' + value % 10);
}

// "yy/mm/dd " with the date switch, "hh:mm:ss" with the time switch,
// ".mmm" with the millisecond switch, then " : ".
size_t build_prefix(char* out, const date_time_record& now) {
  char* p = out;
  if (state.date_switch) {
    put_two_digits(p, now.year % 100u);
    *p++ = '/';
    put_two_digits(p, now.month);
    *p++ = '/';
    put_two_digits(p, now.day);
    *p++ = ' ';
  }
  if (state.time_switch) {
    put_two_digits(p, now.hour);
    *p++ = ':';
    put_two_digits(p, now.minute);
    *p++ = ':';
    put_two_digits(p, now.second);
  }
  if (state.millisecond_switch) {
    *p++ = '.';
    *p++ = static_cast<char>('0' + now.milliseconds / 100 % 10);
    put_two_digits(p, now.milliseconds % 100u);
  }
  *p++ = ' ';
  *p++ = ':';
  *p++ = ' ';
  return static_cast<size_t>(p - out);
}

// time_stamp_to_date_time with the day's date kept from the last call (under
// the lock): the same clamped local milliseconds, split the same way.
void local_date_time(time_stamp stamp, int32_t offset_minutes, date_time_record& out) {
  time_stamp t;
  if (__builtin_add_overflow(stamp, static_cast<int64_t>(offset_minutes) * 600000000, &t))
    t = stamp < 0 ? INT64_MIN : INT64_MAX;
  t = std::clamp(t, first_date_stamp, last_date_stamp);
  int64_t ms = t / 10000 - 9467020800000LL;
  int64_t day = ms / 86400000, rest = ms % 86400000;
  if (day != state.prefix_day) {
    time_stamp_to_date_time(stamp, offset_minutes, state.prefix_date);
    state.prefix_day = day;
  }
  out = state.prefix_date;
  out.hour = static_cast<uint8_t>(rest / 3600000);
  out.minute = static_cast<uint8_t>(rest / 60000 % 60);
  out.second = static_cast<uint8_t>(rest / 1000 % 60);
  out.milliseconds = static_cast<uint16_t>(rest % 1000);
}

int open_trace_file(const char* name) {
  int fd = ::open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    ::close(fd);
    return -1;
  }
  state.size = static_cast<uint64_t>(end);
  return fd;
}

// Under the lock: moves a full file aside and starts a new one; when the new
// one cannot be made, tracing stops.
void rotate_if_full() {
  if (state.size < state.size_limit) return;
  ::close(state.handle.load());
  ::unlink(state.rotation_name.c_str());
  if (::rename(state.file_name.c_str(), state.rotation_name.c_str()) != 0) {
    // The file could not move aside: emptying it now would lose what it
    // holds, so it stays and grows; the next write tries the move again.
    state.handle.store(open_trace_file(state.file_name.c_str()));
    return;
  }
  state.handle.store(
      ::open(state.file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  state.size = 0;
}

}  // namespace

std::string trace_rotation_name(const char* file_name) {
  std::string name = file_name ? file_name : "";
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  return name + ".old";
}

void trace_open(const char* file_name, uint64_t size_limit, bool date_switch, bool time_switch,
                bool millisecond_switch) {
  std::lock_guard<std::mutex> hold(trace_lock);
  if (state.handle.load() >= 0) return;
  state.file_name = file_name ? file_name : "";
  state.rotation_name = trace_rotation_name(state.file_name.c_str());
  state.handle.store(state.file_name.empty() ? -1 : open_trace_file(state.file_name.c_str()));
  state.date_switch = date_switch;
  state.time_switch = time_switch;
  state.millisecond_switch = millisecond_switch;
  state.size_limit = size_limit;
  state.at_line_start = true;
  trace_switched_on.store(true);
}

void trace_vprintf(const char* format, va_list args) {
  if (state.handle.load(std::memory_order_relaxed) < 0 || format == nullptr) return;
  std::lock_guard<std::mutex> hold(trace_lock);
  int fd = state.handle.load();
  if (fd < 0) return;

  chunk_writer writer;  // the buffer is left unfilled: only [0, fill) is written
  writer.fd = fd;
  if (state.at_line_start && (state.date_switch || state.time_switch || state.millisecond_switch)) {
    date_time_record now;
    time_stamp stamp = clock_read_stamp();
    local_date_time(stamp, clock_local_offset_minutes(stamp), now);
    writer.fill = build_prefix(writer.buffer, now);
  }
  format_to_sink_v(put_chunk, &writer, format, args);
  writer.flush();

  size_t length = std::strlen(format);
  state.at_line_start = length > 0 && format[length - 1] == '\n';
  rotate_if_full();
}

void trace_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  trace_vprintf(format, args);
  va_end(args);
}

void trace_close() {
  std::lock_guard<std::mutex> hold(trace_lock);
  int fd = state.handle.exchange(-1);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

void trace_reset_for_tests() {
  std::lock_guard<std::mutex> hold(trace_lock);
  int fd = state.handle.exchange(-1);
  if (fd >= 0) ::close(fd);
  state.file_name.clear();
  state.rotation_name.clear();
  state.size_limit = 0;
  state.date_switch = state.time_switch = state.millisecond_switch = false;
  state.at_line_start = true;
  state.size = 0;
  state.prefix_day = -1;
  trace_switched_on.store(false);
}
