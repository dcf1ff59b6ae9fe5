// The chat client's cost of relaying lines from the server to its standard
// output: 1,000 EVENT_TYPE_RECEIVE_CHAT_LINE jobs through the channel-3
// handler, the flush to the window's queue, the names from the basic-info
// cache, the plain text and the terminal's UTF-8 written to /dev/null;
// beside a bare loop that only turns the same UTF-16 texts into UTF-8 and
// writes them there. Both count the thread's CPU time. core_percent is the
// share of one core that 1,000 lines a second take the relay.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/interleaved_rounds.h"
#include "client/app/terminal_chat.h"
#include "client/app/user_port.h"
#include "client/channels/chat_handlers.h"
#include "client/session/server_connection.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/chat_lines.h"
#include "core/little_endian.h"
#include "core/process_role.h"
#include "net/job_types.h"
#include "platform/clock.h"

namespace {

constexpr int lines_per_round = 1000;
constexpr int speakers = 8;
constexpr int32_t server_session = 3;

struct quiet_port final : user_port {
  void message_box(std::string_view, std::string_view) override {}
  bool ask_user_name(std::u16string&) override { return false; }
  void window_title(std::u16string_view) override {}
  void post_to_dialog(int32_t, int32_t) override {}
  void open_dialog(int32_t) override {}
  void close_dialog(int32_t) override {}
  bool is_dialog_open(int32_t) override { return false; }
  void wake_main_window(int32_t) override {}
};

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Lines of 20 to 120 characters, some with a colour sequence in front.
std::vector<std::u16string> make_texts() {
  std::vector<std::u16string> texts;
  for (int i = 0; i < lines_per_round; ++i) {
    std::u16string t;
    if (i % 4 == 0) t += std::u16string{0x0004, 0x80FF, 0x0080};
    const size_t n = 20 + size_t(i * 37) % 100;
    for (size_t k = 0; k < n; ++k) t += char16_t(k % 11 == 10 ? u' ' : (i % 5 == 0 ? 0xE9 : u'a' + (k + i) % 26));
    texts.push_back(t);
  }
  return texts;
}

std::vector<std::vector<uint8_t>> make_jobs(const std::vector<std::u16string>& texts) {
  std::vector<std::vector<uint8_t>> jobs;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::vector<uint8_t> j(14 + 2 * texts[i].size());
    store_u32(j.data(), EVENT_TYPE_RECEIVE_CHAT_LINE);
    store_u16(j.data() + 4, uint16_t(100 + i % speakers));
    store_u32(j.data() + 6, 0xC0C0C0);
    store_u32(j.data() + 10, 2);
    for (size_t k = 0; k < texts[i].size(); ++k) store_u16(j.data() + 14 + 2 * k, texts[i][k]);
    jobs.push_back(std::move(j));
  }
  return jobs;
}

void know_speakers() {
  for (int s = 0; s < speakers; ++s) {
    uint8_t info[basic_info_size] = {}, user[16] = {uint8_t(s + 1)};
    const std::u16string name = u"Speaker" + std::u16string(1, char16_t(u'A' + s));
    for (size_t k = 0; k < name.size(); ++k) store_u16(info + 2 * k, name[k]);
    store_avatar_basic_info(uint16_t(100 + s), 0, user, info);
  }
}

// The bare loop: UTF-16 to UTF-8, one write per round.
void bare_write(std::FILE* out, const std::vector<std::u16string>& texts) {
  std::string bytes;
  for (const std::u16string& t : texts) {
    for (char16_t c : t) {
      if (c < 0x80) {
        bytes += char(c);
      } else if (c < 0x800) {
        bytes += char(0xC0 | (c >> 6));
        bytes += char(0x80 | (c & 0x3F));
      } else {
        bytes += char(0xE0 | (c >> 12));
        bytes += char(0x80 | ((c >> 6) & 0x3F));
        bytes += char(0x80 | (c & 0x3F));
      }
    }
    bytes += '\n';
  }
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fflush(out);
}

void BM_chat_relay_vs_bare_utf8(benchmark::State& state) {
  static quiet_port port;
  set_user_port(&port);
  process_role = PROCESS_ROLE_CHAT_CLIENT;
  server_connection.connection_id = server_session;
  clear_basic_info_caches();
  know_speakers();
  clear_chat_line_queues();
  const std::vector<std::u16string> texts = make_texts();
  const std::vector<std::vector<uint8_t>> jobs = make_jobs(texts);
  std::FILE* null_out = std::fopen("/dev/null", "w");
  if (!null_out) {
    state.SkipWithError("no /dev/null");
    return;
  }
  auto ours = [&] {
    const double start = thread_cpu_seconds();
    for (const std::vector<uint8_t>& j : jobs)
      if (treat_event_receive_chat_line(3, server_session, j) != 0) std::abort();
    flush_pending_window_items();
    write_terminal_chat_lines(null_out, clock_read_tick());
    return thread_cpu_seconds() - start;
  };
  auto bare = [&] {
    const double start = thread_cpu_seconds();
    bare_write(null_out, texts);
    return thread_cpu_seconds() - start;
  };
  run_interleaved(state, ours, bare);
  // 1,000 lines a second: the round's CPU seconds are the share of a core.
  state.counters["core_percent"] = state.counters["ours_ms"] / 1000.0 * 100.0;
  std::fclose(null_out);
  set_user_port(nullptr);
  server_connection.connection_id = -1;
}
BENCHMARK(BM_chat_relay_vs_bare_utf8)->Iterations(pair_rounds() * 4)->Unit(benchmark::kMillisecond);

}  // namespace
