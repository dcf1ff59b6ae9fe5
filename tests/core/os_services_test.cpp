#include "core/os_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "core/trace.h"
#include "platform/files.h"
#include "platform/program_path.h"
#include "platform/scheduling.h"
#include "tests/platform/temp_folder.h"

namespace {

void put(const std::string& name, std::string_view text) {
  std::ofstream(name, std::ios::binary) << text;
}

std::string slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pause between retries: counted, and able to run a step at a given pause.
int pauses = 0;
int release_at = -1;
os_file* blocker = nullptr;
void counting_pause(int ms) {
  EXPECT_EQ(ms, 1000);
  ++pauses;
  if (pauses == release_at && blocker) file_close(*blocker);
}

class OsFiles : public ::testing::Test {
 protected:
  temp_folder dir;
  void SetUp() override {
    pauses = 0;
    release_at = -1;
    blocker = nullptr;
    set_retry_pause_for_tests(counting_pause);
  }
  void TearDown() override {
    set_retry_pause_for_tests(nullptr);
    file_clear_faults();
  }
};

}  // namespace

TEST_F(OsFiles, FileExists) {
  put(dir / "a", "x");
  EXPECT_TRUE(file_exists(dir / "a"));
  EXPECT_FALSE(file_exists(dir / "b"));
  EXPECT_FALSE(file_exists(dir.path));  // a folder is not a file
  os_file holder;
  ASSERT_EQ(file_open_read_write(dir / "a", FILE_SHARE_NONE, holder), 0);
  EXPECT_FALSE(file_exists(dir / "a"));  // held exclusively
}

TEST_F(OsFiles, FileExistsWithRetryWaitsForAnExclusiveHolder) {
  put(dir / "a", "x");
  EXPECT_FALSE(file_exists_with_retry(dir / "missing"));
  EXPECT_EQ(pauses, 0);  // "not found" is an answer, not retried
  os_file holder;
  ASSERT_EQ(file_open_read_write(dir / "a", FILE_SHARE_NONE, holder), 0);
  blocker = &holder;
  release_at = 3;
  EXPECT_TRUE(file_exists_with_retry(dir / "a"));
  EXPECT_EQ(pauses, 3);
}

TEST_F(OsFiles, FileExistsWithRetryGivesUpAfter120Retries) {
  put(dir / "a", "x");
  EXPECT_DEATH(
      {
        os_file holder;
        file_open_read_write(dir / "a", FILE_SHARE_NONE, holder);
        file_exists_with_retry(dir / "a");
      },
      "file_exists_with_retry");
  // Outside the child: count the attempts by releasing at the last pause.
  os_file holder;
  ASSERT_EQ(file_open_read_write(dir / "a", FILE_SHARE_NONE, holder), 0);
  blocker = &holder;
  release_at = 120;
  EXPECT_TRUE(file_exists_with_retry(dir / "a"));
  EXPECT_EQ(pauses, 120);
}

TEST_F(OsFiles, ReadFileWithRetryRetriesEvenAMissingFile) {
  put(dir / "later", "");
  file_delete(dir / "later");
  // Appears after the second pause.
  static std::string name;
  name = dir / "later";
  set_retry_pause_for_tests([](int) {
    if (++pauses == 2) put(name, "arrived");
  });
  std::vector<uint8_t> b = read_file_with_retry(name);
  EXPECT_EQ(std::string(b.begin(), b.end()), "arrived");
  EXPECT_EQ(pauses, 2);
  EXPECT_DEATH(read_file_with_retry(dir / "never"), "read_file_with_retry: open");
}

TEST_F(OsFiles, ReadFileWithRetryReadFailureIsFatal) {
  put(dir / "a", "content");
  EXPECT_DEATH(
      {
        file_inject_fault(file_fault::read_error, 1);
        read_file_with_retry(dir / "a");
      },
      "read_file_with_retry: read");
  std::vector<uint8_t> b = read_file_with_retry(dir / "a");
  EXPECT_EQ(std::string(b.begin(), b.end()), "content");
  put(dir / "empty", "");
  EXPECT_TRUE(read_file_with_retry(dir / "empty").empty());
}

TEST_F(OsFiles, WriteFileWithRetry) {
  put(dir / "a", "a much longer old content");
  const std::string text = "new";
  write_file_with_retry(dir / "a", {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  EXPECT_EQ(slurp(dir / "a"), "new");
  EXPECT_DEATH(
      {
        file_inject_fault(file_fault::short_write, 1);
        write_file_with_retry(dir / "a",
                              {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
      },
      "write_file_with_retry: write");
  EXPECT_DEATH(write_file_with_retry(dir / "no/folder", {}), "write_file_with_retry: create");
}

TEST_F(OsFiles, ReadFileToArray) {
  put(dir / "caf\xc3\xa9", "bytes\0here");
  std::vector<uint8_t> out{1, 2, 3};
  EXPECT_EQ(read_file_to_array(u"missing", out), FILE_NOT_FOUND);
  EXPECT_TRUE(out.empty());
  std::u16string name = u"";
  for (char c : dir.path) name += static_cast<char16_t>(c);
  name += u"/caf\u00e9";
  EXPECT_EQ(read_file_to_array(name, out), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), "bytes");
  file_inject_fault(file_fault::read_error, 1);
  EXPECT_EQ(read_file_to_array(name, out), FILE_ERROR);
  EXPECT_TRUE(out.empty());
}

TEST_F(OsFiles, CurrentDirectoryBecomesTheProgramFolder) {
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  EXPECT_EQ(create_directory(dir / "world"), 0);
  EXPECT_LT(create_directory(dir / "world"), 0);
  put(dir / "world/kerova_server.ini", "[listen]\n");
  set_program_path((dir / "world/kerova").c_str());
  EXPECT_EQ(set_current_directory_to_exe_folder(), 0);
  EXPECT_TRUE(file_exists("kerova_server.ini"));  // relative names now mean the program's folder
  set_program_path((dir / "nowhere/kerova").c_str());
  EXPECT_EQ(set_current_directory_to_exe_folder(), FILE_NOT_FOUND);
  set_program_path(nullptr);
  ASSERT_EQ(chdir(old), 0);
}

TEST(Random, RangesAndEdges) {
  for (int i = 0; i < 200; ++i) EXPECT_EQ(random_in_range(5, 5), 5);
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    int64_t v = random_in_range(0, 9);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 9);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 10u);
  for (int i = 0; i < 200; ++i) {
    int64_t v = random_in_range(-3, -1);
    ASSERT_GE(v, -3);
    ASSERT_LE(v, -1);
  }
  // The widest span, 2^32 values, is served without overflow.
  bool high_half = false;
  for (int i = 0; i < 200; ++i) {
    int64_t v = random_in_range(INT32_MIN, INT32_MAX);
    ASSERT_GE(v, INT32_MIN);
    ASSERT_LE(v, INT32_MAX);
    high_half |= v > 0;
  }
  EXPECT_TRUE(high_half);
  EXPECT_DEATH(random_in_range(2, 1), "low > high");
  EXPECT_DEATH(random_in_range(0, int64_t(1) << 32), "32 bits");
}

TEST(Random, BytesFromSeveralThreads) {
  std::vector<std::array<uint8_t, 32>> draws(8);
  std::vector<std::thread> threads;
  for (auto& d : draws) threads.emplace_back([&d] { random_bytes(d.data(), d.size()); });
  for (auto& t : threads) t.join();
  std::set<std::array<uint8_t, 32>> distinct(draws.begin(), draws.end());
  EXPECT_EQ(distinct.size(), draws.size());
  random_bytes(nullptr, 0);  // nothing to fill
}

TEST(RegistryValues, SerialRoundTrip) {
  temp_folder dir;
  env_override config("XDG_CONFIG_HOME", dir.path.c_str());
  std::array<uint8_t, 16> serial{}, back{};
  EXPECT_FALSE(read_registry_serial(back));
  for (int i = 0; i < 16; ++i) serial[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ(write_registry_value(REGISTRY_CURRENT_USER, "Software\\Kerova", "Serial", serial,
                                 REGISTRY_BINARY),
            0);
  EXPECT_TRUE(read_registry_serial(back));
  EXPECT_EQ(back, serial);
  EXPECT_EQ(slurp(dir / "kerova/Serial"), std::string(serial.begin(), serial.end()));
  // A value of another size is not an identifier.
  const uint8_t short_value[15] = {};
  EXPECT_GE(write_registry_value(REGISTRY_CURRENT_USER, "Software\\Kerova", "Serial", short_value,
                                 REGISTRY_BINARY),
            0);
  EXPECT_FALSE(read_registry_serial(back));
  EXPECT_EQ(back, (std::array<uint8_t, 16>{}));
  // Only the current user's values are written.
  EXPECT_EQ(write_registry_value(3, "Software\\Kerova", "Serial", serial, REGISTRY_BINARY), -1);
}

TEST(RegistryValues, LinkSchemeUsesTheProgramPath) {
  temp_folder dir;
  env_override home("HOME", dir.path.c_str()), c("XDG_CONFIG_HOME", nullptr),
      d("XDG_DATA_HOME", nullptr);
  set_program_path("/srv/games/kerova");
  register_link_scheme();
  set_program_path(nullptr);
  std::string entry = slurp(dir / ".local/share/applications/kerova.desktop");
  EXPECT_NE(entry.find("\nExec=\"/srv/games/kerova\" %u\n"), std::string::npos) << entry;
  EXPECT_EQ(slurp(dir / ".config/mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/kerova=kerova.desktop\n");
}

// Every client start registers the scheme; a desktop it cannot write to
// leaves links unhandled and the start goes on. What the failing step would
// have changed stays as it was (a plain file in the way stops even root).
TEST(RegistryValues, LinkSchemeFailureIsIgnored) {
  temp_folder dir;
  put(dir / "plain", "a file, not a folder");
  const std::string kept = "[Default Applications]\ntext/plain=editor.desktop\n";
  const struct {
    const char* what;
    const char* program;
    std::string data, config;
    bool entry_written;
  } cases[] = {
      {"no data folder", "/srv/games/kerova", dir / "plain/data", dir / "config", false},
      {"no config folder", "/srv/games/kerova", dir / "data", dir / "plain/config", true},
      {"a program path no desktop entry can hold", "/srv/games/ker\nova", dir / "data",
       dir / "config", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "data");
    std::filesystem::create_directories(dir / "config");
    put(dir / "config/mimeapps.list", kept);
    env_override d("XDG_DATA_HOME", c.data.c_str()), cf("XDG_CONFIG_HOME", c.config.c_str());
    set_program_path(c.program);
    EXPECT_EXIT(
        {
          register_link_scheme();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    set_program_path(nullptr);
    EXPECT_EQ(file_exists(dir / "data/applications/kerova.desktop"), c.entry_written);
    EXPECT_EQ(slurp(dir / "config/mimeapps.list"), kept);
  }
  // Nothing of a failure sticks: the next start registers the scheme.
  env_override d("XDG_DATA_HOME", (dir / "data").c_str()),
      cf("XDG_CONFIG_HOME", (dir / "config").c_str());
  set_program_path("/srv/games/kerova");
  register_link_scheme();
  set_program_path(nullptr);
  EXPECT_TRUE(file_exists(dir / "data/applications/kerova.desktop"));
  EXPECT_EQ(slurp(dir / "config/mimeapps.list"), kept + "x-scheme-handler/kerova=kerova.desktop\n");
}

TEST(Language, FromTheLocale) {
  const struct {
    const char* locale;
    int primary, sub, interface;
    const char16_t* country;
  } cases[] = {
      {"fr_CH.UTF-8", 12, 4, 0, u"CH"},
      {"fr_FR.UTF-8", 12, 1, 0, u"FR"},
      {"de_AT", 7, 3, 2, u"AT"},
      {"de_DE.UTF-8", 7, 1, 2, u"DE"},
      {"es_ES.UTF-8", 10, 3, 1, u"ES"},
      {"en_GB.UTF-8", 9, 2, 1, u"GB"},
      {"C", 9, 1, 1, u""},
      {"xx_YY", 0, 0, 1, u"YY"},
      {"es_419.UTF-8", 10, 1, 1, u""},
      {"pt_br", 22, 1, 1, u"BR"},
  };
  env_override m("LC_MESSAGES", nullptr), l("LANG", nullptr);
  for (const auto& c : cases) {
    env_override all("LC_ALL", c.locale);
    user_language u = get_user_language();
    EXPECT_EQ(u.primary, c.primary) << c.locale;
    EXPECT_EQ(u.sublanguage, c.sub) << c.locale;
    interface_language = -1;
    choose_interface_language();
    EXPECT_EQ(interface_language, c.interface) << c.locale;
    std::array<char16_t, 3> country{u'?', u'?', u'?'};
    get_user_country(country);
    EXPECT_EQ(std::u16string(country.data()), c.country) << c.locale;
    EXPECT_EQ(country[2], 0);
  }
}

TEST(Computer, NameIsTheHostName) {
  std::array<char, 32> name;
  name.fill('x');
  get_computer_name(name);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(std::string(name.data()), std::string(host).substr(0, 31));
  EXPECT_EQ(name[31], 0);
}

TEST(Timer, PeriodContract) {
  temp_folder dir;
  trace_reset_for_tests();
  trace_open((dir / "t.tra").c_str(), trace_size_limit, false, false, false);
  EXPECT_EQ(get_timer_period(), 0);
  EXPECT_EQ(set_high_performance_process(2), 0);
  EXPECT_EQ(get_timer_period(), 2);
  EXPECT_EQ(get_timer_slack_ns(), 1);  // precise timers for this thread and those it starts
  EXPECT_EQ(set_high_performance_process(0), -1);
  EXPECT_EQ(get_timer_period(), 0);
  EXPECT_EQ(set_high_performance_process(10), 0);
  EXPECT_EQ(get_timer_period(), 10);
  trace_reset_for_tests();
  // One trace line, on the first call only.
  EXPECT_EQ(slurp(dir / "t.tra"), "info: set_high_performance_process() rc = 0\r\n");
  EXPECT_EQ(set_process_power_throttling(false), 0);
  EXPECT_GT(get_timer_slack_ns(), 1);
}

// ---- Clipboard, file dialogs, dropped files (headless window system) ----

#include "platform/wsys/headless.h"

namespace {
std::vector<std::u16string> dropped;
int dropped_x, dropped_y;
bool accept_left_half(int x, int) { return x < 50; }
void record_drop(std::u16string_view file, int x, int y) {
  dropped.emplace_back(file);
  dropped_x = x;
  dropped_y = y;
}
}  // namespace

TEST(Clipboard, TerminatorByFormat) {
  headless_reset();
  const uint8_t text[] = {'a', 'b'};
  const struct {
    uint32_t format;
    std::vector<uint8_t> block;
  } cases[] = {{CLIPBOARD_TEXT, {'a', 'b', 0}},
               {CLIPBOARD_OEM_TEXT, {'a', 'b', 0}},
               {CLIPBOARD_UNICODE_TEXT, {'a', 'b', 0, 0}},
               {2, {'a', 'b'}}};
  for (const auto& c : cases) {
    EXPECT_EQ(copy_text_to_clipboard(text, c.format), 0);
    EXPECT_EQ(headless_clipboard_format(), c.format);
    EXPECT_EQ(headless_clipboard(), c.block);
  }
  headless_fail_clipboard(true);
  EXPECT_EQ(copy_text_to_clipboard(text, CLIPBOARD_TEXT), -1);
  headless_reset();
}

TEST(FileDialog, FilterList) {
  using namespace std::string_literals;
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"sound=*.wav\n", u"sound\0*.wav\0\0"s},
      {u"sound=*.wav\npictures=*.jpg;*.png\n", u"sound\0*.wav\0pictures\0*.jpg;*.png\0\0"s},
      {u"sound=*.wav", u"sound\0*.wav\0\0"s},
      {u"", u"\0\0"s},
  };
  for (const auto& c : cases) EXPECT_EQ(build_file_dialog_filter(c.in), c.out);
  std::u16string huge(2000, u'x');
  std::u16string f = build_file_dialog_filter(huge);
  EXPECT_EQ(f.size(), 500u);
  EXPECT_EQ(f[498], 0);
  EXPECT_EQ(f[499], 0);
}

TEST(FileDialog, NamesTitlesAndOwner) {
  headless_reset();
  wsys_window main = headless_add_window({0, 0, 800, 600}, {0, 0, 0});
  headless_set_main_window(main);
  std::array<char16_t, FILE_DIALOG_NAME_CAPACITY> name;
  name.fill(u'#');
  std::u16string long_initial(300, u'i'), long_title(400, u't');
  headless_answer_file_dialog(u"/home/u/song.wav");
  EXPECT_EQ(show_file_dialog(long_title, u"sound=*.wav\n", false, name, long_initial, 0), 0);
  EXPECT_EQ(std::u16string(name.data()), u"/home/u/song.wav");
  const wsys_file_dialog_request& req = headless_last_file_dialog();
  EXPECT_EQ(req.title.size(), 259u);
  EXPECT_EQ(req.initial_name.size(), 259u);
  EXPECT_EQ(req.capacity, 260u);
  EXPECT_EQ(req.owner, main);
  EXPECT_FALSE(req.save);
  EXPECT_EQ(req.flags, 0x1u | 0x4 | 0x800 | 0x1000 | 0x4000 | 0x10000);
  EXPECT_EQ(req.filter, build_file_dialog_filter(u"sound=*.wav\n"));
  // Cancelled: the buffer keeps the initial name, zero-terminated.
  EXPECT_EQ(show_file_dialog(u"Save", u"", true, name, long_initial, 7), -1);
  EXPECT_EQ(std::u16string(name.data()), std::u16string(259, u'i'));
  EXPECT_EQ(name[259], 0);
  EXPECT_EQ(headless_last_file_dialog().owner, 7u);
  EXPECT_TRUE(headless_last_file_dialog().save);
  EXPECT_EQ(headless_last_file_dialog().flags, 0x2u | 0x4 | 0x800);
  // A chosen path too long for the buffer is refused, not cut.
  headless_answer_file_dialog(std::u16string(260, u'p'));
  EXPECT_EQ(show_file_dialog(u"Open", u"", false, name, u"", 0), -1);
  headless_answer_file_dialog(std::u16string(259, u'p'));
  EXPECT_EQ(show_file_dialog(u"Open", u"", false, name, u"", 0), 0);
  EXPECT_EQ(name[259], 0);
  headless_reset();
}

TEST(FileDialog, CurrentDirectoryWide) {
  temp_folder dir;
  std::string sub = dir / "caf\xc3\xa9 \xf0\x9f\x98\x80";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(sub.c_str()), 0);
  std::u16string wide = get_current_directory_wide();
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(file_name_from_utf16(wide), sub);  // the round trip gives the same bytes
  EXPECT_EQ(wide.substr(wide.size() - 7), u"caf\u00e9 \xd83d\xde00");
}

TEST(DroppedFiles, OnlyTheFirstFileAtTheWindowPoint) {
  headless_reset();
  dropped.clear();
  // Window at (100, 200) with a 4-pixel border and a 20-pixel caption.
  wsys_window w = headless_add_window({100, 200, 300, 400}, {4, 4, 20});
  drop_target t{w, accept_left_half, record_drop, false};
  int x = 130, y = 250;
  screen_to_window_point(x, y, t);
  EXPECT_EQ(x, 26);
  EXPECT_EQ(y, 26);
  EXPECT_EQ(drop_target_drag_enter(t, false, 130, 250), DROP_EFFECT_NONE);  // no file list
  EXPECT_EQ(headless_focus(), 0u);
  EXPECT_EQ(drop_target_drag_enter(t, true, 130, 250), DROP_EFFECT_COPY);
  EXPECT_EQ(headless_focus(), w);
  EXPECT_EQ(drop_target_drag_over(t, 190, 250), DROP_EFFECT_NONE);  // x = 86: refused there
  drop_target_drag_leave(t);
  std::vector<std::u16string> three = {u"/a/first.wav", u"/a/second.wav", u"/a/third.wav"};
  EXPECT_EQ(drop_target_drop(t, three, 190, 250), DROP_EFFECT_NONE);
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(drop_target_drop(t, three, 130, 250), DROP_EFFECT_COPY);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], u"/a/first.wav");
  EXPECT_EQ(dropped_x, 26);
  EXPECT_EQ(dropped_y, 26);
  // A long name is cut to what the buffer holds; an empty list drops nothing.
  std::vector<std::u16string> long_one = {std::u16string(400, u'n')};
  handle_dropped_files(t, long_one, 1, 2);
  EXPECT_EQ(dropped.back().size(), 259u);
  handle_dropped_files(t, {}, 1, 2);
  EXPECT_EQ(dropped.size(), 2u);
  // Unknown window: the point stays as it is.
  drop_target gone{999, accept_left_half, record_drop, true};
  x = 5, y = 6;
  screen_to_window_point(x, y, gone);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
  headless_reset();
}

TEST(DroppedFiles, ARegisteredTargetGetsTheWindowSystemsDrags) {
  headless_reset();
  dropped.clear();
  wsys_window w = headless_add_window({100, 200, 300, 400}, {4, 4, 20});
  drop_target t{w, accept_left_half, record_drop, false};
  // Before registering, a drag finds no target.
  EXPECT_FALSE(headless_drag_files(w, 130, 250, {u"/tmp/a.wav"}).registered);
  ASSERT_EQ(start_drop_target(t), 0);
  struct drag_case {
    int x;
    bool has_files, drop;
    int effect;  // of enter, over and drop
    size_t dropped;
  };
  const drag_case cases[] = {
      {130, true, true, DROP_EFFECT_COPY, 1},    // accepted point: the first file only
      {190, true, true, DROP_EFFECT_NONE, 0},    // refused point
      {130, false, true, DROP_EFFECT_NONE, 0},   // data without files
      {130, true, false, DROP_EFFECT_COPY, 0},   // left again without a drop
  };
  for (const drag_case& c : cases) {
    SCOPED_TRACE(c.x);
    dropped.clear();
    headless_drag_result r =
        headless_drag_files(w, c.x, 250, {u"/tmp/a b.wav", u"/tmp/second.wav"}, c.has_files, c.drop);
    ASSERT_TRUE(r.registered);
    EXPECT_EQ(r.enter, c.effect);
    EXPECT_EQ(r.over, c.effect);
    EXPECT_EQ(r.drop, c.drop ? c.effect : -1);
    ASSERT_EQ(dropped.size(), c.dropped);
    if (c.dropped) {
      EXPECT_EQ(dropped[0], u"/tmp/a b.wav");
      EXPECT_EQ(dropped_x, 26);
      EXPECT_EQ(dropped_y, 26);
    }
  }
  stop_drop_target(t);
  EXPECT_FALSE(headless_drag_files(w, 130, 250, {u"/tmp/a.wav"}).registered);
  // An unknown window cannot take drops.
  drop_target gone{999, accept_left_half, record_drop, false};
  EXPECT_EQ(start_drop_target(gone), -1);
  headless_reset();
}
