#include "core/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../platform/temp_folder.h"

namespace {

using bytes = std::string;

void write_file(const std::string& path, const bytes& content) {
  std::ofstream(path, std::ios::binary) << content;
}

struct read_result {
  int code;
  std::string value;
  bool operator==(const read_result&) const = default;
};

std::ostream& operator<<(std::ostream& o, const read_result& r) {
  return o << r.code << " '" << r.value << "'";
}

read_result read(const std::string& file, const char* section, const char* key, size_t size = 64,
                 const char* fallback = "DEF") {
  std::vector<char> out(size, 'X');
  size_t length = 12345;
  int code = ini_read_value(file, section, key, out, fallback, &length);
  // Zero-filled after the copy, whatever the result.
  for (size_t i = length; i < size; ++i) EXPECT_EQ(out[i], '\0') << key;
  return {code, std::string(out.data(), length)};
}

read_result entry(const std::string& file, const char* section, int n, size_t size = 64) {
  std::vector<char> out(size, 'X');
  size_t length = 12345;
  int code = ini_read_entry(file, section, n, out, &length);
  for (size_t i = length; i < size; ++i) EXPECT_EQ(out[i], '\0');
  return {code, std::string(out.data(), length)};
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { drop_settings_cache(); }
  void TearDown() override { drop_settings_cache(); }
  temp_folder dir;
};

TEST_F(Settings, ParseQuirks) {
  std::string file = dir / "q.ini";
  write_file(file,
             "x = before any section\n"
             "[server]\n"
             "port = 14000 # main port\n"
             "name = a##b\n"
             "x = a;b\n"
             "semi = a;;b;;\n"
             "mixed = a#;b\n"
             "empty =\n"
             "= no key\n"
             "eq = a=b[c]\n"
             "  spaced key  =   spaced value \t\n"
             "a[b] = c\n"
             "dup = first\n"
             "dup = second\n"
             "no equals sign here\n"
             "# a whole comment line\n"
             "hash = #\n"
             "[  my section  ]\n"
             "k = 1\n"
             "[abc\n"
             "k = 2\n"
             "[]\n"
             "k2 = still abc\n"
             "  [indented] trailing text\n"
             "k = 3\n"
             "x[notheader]\n"
             "[Settings]\n"
             "TRACE = yes\n"
             "[server]\n"
             "late = ignored\n"
             "port = 1\n"
             "[tail]\n"
             "trace = yes");  // a last line without a line end is not used
  struct row {
    const char* section;
    const char* key;
    read_result expected;
    // clang-format off
  } rows[] = {
      {"server", "port", {0, "14000"}},
      {"server", "name", {0, "a#b"}},
      {"server", "x", {0, "a"}},
      {"server", "semi", {0, "a;b;"}},
      {"server", "mixed", {0, "a"}},
      {"server", "empty", {0, ""}},
      {"server", "eq", {0, "a=b[c]"}},
      {"server", "spaced key", {0, "spaced value"}},
      {"server", "a[b]", {SETTINGS_NO_KEY, "DEF"}},
      {"server", "a", {SETTINGS_NO_KEY, "DEF"}},
      {"server", "dup", {0, "first"}},
      {"server", "hash", {0, ""}},
      {"server", "late", {SETTINGS_NO_KEY, "DEF"}},  // the second [server] is never looked at
      {"SERVER", "PORT", {0, "14000"}},
      {"my section", "k", {0, "1"}},
      {"abc", "k", {0, "2"}},
      {"abc", "k2", {0, "still abc"}},  // an empty pair of brackets changes nothing
      {"indented", "k", {0, "3"}},
      {"settings", "trace", {0, "yes"}},
      {"tail", "trace", {SETTINGS_NO_KEY, "DEF"}},
      {"nowhere", "x", {SETTINGS_NO_SECTION, "DEF"}},
      {"", "x", {SETTINGS_NO_SECTION, "DEF"}},
  };
  // clang-format on
  for (const row& r : rows)
    EXPECT_EQ(read(file, r.section, r.key), r.expected) << r.section << "/" << r.key;
  // Entries by number see duplicates in file order.
  std::vector<read_result> server;
  for (int n = 0;; ++n) {
    read_result e = entry(file, "server", n);
    if (e.code != 0) {
      EXPECT_EQ(e, (read_result{SETTINGS_NO_ENTRY, ""}));
      break;
    }
    server.push_back(e);
  }
  ASSERT_EQ(server.size(), 11u);
  EXPECT_EQ(server[0].value, "14000");
  EXPECT_EQ(server[8].value, "first");
  EXPECT_EQ(server[9].value, "second");
  EXPECT_EQ(entry(file, "server", -1), (read_result{SETTINGS_NO_ENTRY, ""}));
  EXPECT_EQ(entry(file, "none", 0), (read_result{SETTINGS_NO_SECTION, ""}));
}

TEST_F(Settings, CutValuesAndCountedLengths) {
  std::string file = dir / "long.ini";
  std::string value64(64, 'v');
  write_file(file, "[s]\nlong = " + value64 + "\nsixteen = 0123456789abcdef\n");
  // A 64-character value into a 16-byte buffer: its first 16 characters and -4.
  EXPECT_EQ(read(file, "s", "long", 16), (read_result{SETTINGS_VALUE_CUT, value64.substr(0, 16)}));
  // Exactly the buffer's size: whole, no terminator; the length tells it.
  EXPECT_EQ(read(file, "s", "sixteen", 16), (read_result{0, "0123456789abcdef"}));
  EXPECT_EQ(read(file, "s", "sixteen", 0), (read_result{SETTINGS_VALUE_CUT, ""}));
  EXPECT_EQ(entry(file, "s", 0, 10), (read_result{SETTINGS_VALUE_CUT, value64.substr(0, 10)}));
  // The default is cut the same way but keeps the lookup's code.
  EXPECT_EQ(read(file, "s", "missing", 3, "defaults"), (read_result{SETTINGS_NO_KEY, "def"}));
  EXPECT_EQ(read(dir / "none.ini", "s", "k", 4, "default"),
            (read_result{SETTINGS_NO_FILE, "defa"}));
}

TEST_F(Settings, MissingFileStaysMissingUntilADrop) {
  std::string file = dir / "later.ini";
  EXPECT_EQ(read(file, "s", "k"), (read_result{SETTINGS_NO_FILE, "DEF"}));
  EXPECT_EQ(entry(file, "s", 0), (read_result{SETTINGS_NO_FILE, ""}));
  write_file(file, "[s]\nk = v1\n");
  EXPECT_EQ(read(file, "s", "k"), (read_result{SETTINGS_NO_FILE, "DEF"}));
  drop_settings_cache();
  EXPECT_EQ(read(file, "s", "k"), (read_result{0, "v1"}));
  write_file(file, "[s]\nk = v2\n");  // edited while running: the old value until a drop
  EXPECT_EQ(read(file, "s", "k"), (read_result{0, "v1"}));
  // File names ignore the case of ASCII letters, so this is the same record.
  std::string upper = dir.path + "/LATER.INI";
  EXPECT_EQ(read(upper, "s", "k"), (read_result{0, "v1"}));
  drop_settings_cache();
  EXPECT_EQ(read(file, "s", "k"), (read_result{0, "v2"}));
}

TEST_F(Settings, EncodingsOfTheFile) {
  // The same text in UTF-16 with a mark reads like 8 bits; é is 0xE9, the euro '?'.
  std::u16string text = u"[s]\r\nname = caf\u00e9 \u20ac\r\nother = x\r\n";
  bytes le = "\xFF\xFE", be = "\xFE\xFF", plain, utf8 = "\xEF\xBB\xBF";
  for (char16_t u : text) {
    le += static_cast<char>(u & 0xFF);
    le += static_cast<char>(u >> 8);
    be += static_cast<char>(u >> 8);
    be += static_cast<char>(u & 0xFF);
  }
  plain = "[s]\rname = caf\xE9 ?\rother = x\r";  // CR alone ends lines too
  utf8 += "[s]\nname = caf\xC3\xA9 \xE2\x82\xAC\nother = x\n";
  for (const bytes& content : {le, be, plain, utf8}) {
    drop_settings_cache();
    write_file(dir / "e.ini", content);
    EXPECT_EQ(read(dir / "e.ini", "s", "name"), (read_result{0, "caf\xE9 ?"}));
    EXPECT_EQ(read(dir / "e.ini", "s", "other"), (read_result{0, "x"}));
  }
}

TEST_F(Settings, LongLinesAreCutIntoPieces) {
  // A 5,000-character line becomes a 4,097-character piece and the rest;
  // the rest, "= tail" behind the cut, is a line of its own.
  std::string line = "k1 = " + std::string(4092, 'a') + "x2 = tail";
  ASSERT_EQ(line.size(), 4106u);
  write_file(dir / "l.ini", "[s]\n" + line + "\nk3 = " + std::string(4092, 'b') + "\n");
  read_result k1 = read(dir / "l.ini", "s", "k1", 5000);
  EXPECT_EQ(k1, (read_result{0, std::string(4092, 'a')}));
  // The piece cut at 4,097 characters: "k1 = " and 4,092 a's; the rest is
  // "x2 = tail".
  EXPECT_EQ(read(dir / "l.ini", "s", "x2"), (read_result{0, "tail"}));
  // 4,097 characters and its line feed: one piece, then an empty line.
  EXPECT_EQ(read(dir / "l.ini", "s", "k3", 5000), (read_result{0, std::string(4092, 'b')}));
}

TEST_F(Settings, BadFilesGiveCodesNeverCrashes) {
  std::mt19937 random(1102);
  struct row {
    const char* what;
    bytes content;
    read_result expected;  // reading [s] k
    // clang-format off
  } rows[] = {
      {"empty", "", {SETTINGS_NO_SECTION, "DEF"}},
      {"NUL-filled", bytes(100000, '\0'), {SETTINGS_NO_SECTION, "DEF"}},
      {"NULs inside", bytes("[s]\nk = a\0b\n", 12), {0, std::string("a\0b", 3)}},
      {"truncated header", "[s", {SETTINGS_NO_SECTION, "DEF"}},
      {"truncated entry", "[s]\nk = v", {SETTINGS_NO_KEY, "DEF"}},
      {"cut UTF-8", "\xEF\xBB\xBF[s]\nk = v\xC3", {SETTINGS_NO_KEY, "DEF"}},
      {"bad UTF-8", "\xEF\xBB\xBF[s]\nk = \xC0\xFF\xED\xA0\x80z\n", {0, "???z"}},
      {"odd UTF-16", bytes("\xFF\xFE[\0s\0]\0\n\0k\0=\0v\0\n\0\x41", 19), {0, "v"}},
      {"high bytes", "[s]\nk = \xFF\xFE\x80\n", {0, "\xFF\xFE\x80"}},
      {"huge line", "[s]\n" + std::string(3000000, 'z') + "\nk = v\n", {0, "v"}},
      {"many entries", "[s]\n" + [] {
         std::string s;
         for (int i = 0; i < 50000; ++i) s += "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
         return s + "k = last\n";
       }(), {0, "last"}},
  };
  // clang-format on
  for (const row& r : rows) {
    drop_settings_cache();
    write_file(dir / "bad.ini", r.content);
    EXPECT_EQ(read(dir / "bad.ini", "s", "k"), r.expected) << r.what;
  }
  for (int k = 0; k < 20; ++k) {
    bytes noise(static_cast<size_t>(random() % 40000), '\0');
    for (char& c : noise) c = static_cast<char>("[]=#;\n\r ab\0\xC3\xFF"[random() % 14]);
    drop_settings_cache();
    write_file(dir / "noise.ini", noise);
    read_result r = read(dir / "noise.ini", "a", "b", 8);
    EXPECT_TRUE(r.code == 0 || r.code == SETTINGS_NO_SECTION || r.code == SETTINGS_NO_KEY ||
                r.code == SETTINGS_VALUE_CUT);
    EXPECT_LE(r.value.size(), 8u);
    entry(dir / "noise.ini", "a", 0, 8);
  }
  // A folder where the file should be does not open.
  std::filesystem::create_directory(dir / "folder.ini");
  EXPECT_EQ(read(dir / "folder.ini", "s", "k"), (read_result{SETTINGS_NO_FILE, "DEF"}));
}

TEST_F(Settings, ConcurrentReadersAndDrops) {
  write_file(dir / "c.ini", "[s]\nk = value\n");
  std::vector<std::thread> pool;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (t == 0 && i % 10 == 0) drop_settings_cache();
        char out[16];
        size_t n;
        if (ini_read_value(dir / "c.ini", "s", "k", out, "", &n) != 0 ||
            std::string(out, n) != "value")
          ++wrong;
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Every key of both files: read with its default from a folder without the
// files, then with the values of a full file.
class SettingsKeys : public Settings {
 protected:
  void SetUp() override {
    Settings::SetUp();
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
  }
  void TearDown() override {
    std::filesystem::current_path(old);
    Settings::TearDown();
  }
  std::filesystem::path old;
};

TEST_F(SettingsKeys, EveryKeyWithItsDefault) {
  using namespace settings_keys;
  struct row {
    const settings_key& key;
    int n;  // 0 for a plain key, else the member of a numbered family
    std::string name, expected_default;
    size_t buffer;
    // clang-format off
  } rows[] = {
      {server_port, 0, "port", "A", 64},
      {server_trace, 0, "trace", "", 32},
      {server_crash_reports, 0, "crash-reports", "no", 16},
      {server_upgrade_only, 0, "upgrade-only", "no", 16},
      {server_backup_folder, 0, "backup_folder", "", 260},
      {server_privileged_tokens, 0, "privileged_tokens", "", 600},
      {server_admin, 1, "admin", "", 64},
      {server_admin, 2, "admin_2", "", 64},
      {server_admin, 9, "admin_9", "", 64},
      {server_arrival[0], 0, "a", "", 64},
      {server_arrival[1], 0, "arrival_3d", "", 64},
      {server_arrival[2], 0, "arrival_2d", "", 64},
      {server_arrival[3], 0, "arrival_3d", "", 64},
      {server_backup_op, 1, "backup_op", "", 1024},
      {server_backup_op, 3, "backup_op_3", "", 1024},
      {server_backup_server, 1, "backup_server", "", 1024},
      {server_backup_server, 5, "backup_server_5", "", 1024},
      {server_scrambler_base, 0, "scrambler_base", "", 64},
      {server_scrambler_addend, 0, "scrambler_addend", "", 32},
      {server_frame_key, 0, "frame_key", "", 64},
      {server_no_defrag_computer, 0, "no_defrag_computer", "", 64},
      {server_script_tcp_allow, 0, "script_tcp_allow", "", 512},
      {client_trace, 0, "trace", "", 32},
      {client_search_all, 0, "search_all_kerovas", "", 32},
  };
  // clang-format on
  EXPECT_EQ(server_admin_count, 9);
  EXPECT_EQ(server_backup_op_count, 3);
  EXPECT_EQ(server_backup_server_count, 5);
  EXPECT_EQ(client_admin_count, 8);
  EXPECT_STREQ(server_file, "kerova_server.ini");
  EXPECT_STREQ(client_file, "kerova.ini");
  for (const row& r : rows) {
    std::string value = "junk";
    EXPECT_EQ(r.n ? numbered_settings_key(r.key, r.n) : std::string(r.key.key), r.name);
    EXPECT_EQ(r.n ? read_numbered_setting(r.key, r.n, value) : read_setting(r.key, value),
              SETTINGS_NO_FILE)
        << r.name;
    EXPECT_EQ(value, r.expected_default) << r.name;
    EXPECT_EQ(r.key.buffer_size, r.buffer) << r.name;
  }
  EXPECT_EQ(entry(client_file, client_admin.section, 0), (read_result{SETTINGS_NO_FILE, ""}));

  // Both files present: each key gives the value written for it, cut to its buffer.
  std::string server = "[listen]\nport = 14000\n[settings]\n";
  for (const row& r : rows)
    if (std::string(r.key.file) == server_file)
      server += (r.n ? numbered_settings_key(r.key, r.n) : std::string(r.key.key)) + " = " +
                std::string(100, 'v') + r.name + "\n";
  write_file(server_file, server);
  write_file(client_file,
             "[settings]\ntrace = yes\nsearch_all_kerovas = no\n[admin]\n"
             "one = 0123456789abcdef0123456789abcdef\ntwo = x\n");
  drop_settings_cache();
  for (const row& r : rows) {
    std::string value;
    int code = r.n ? read_numbered_setting(r.key, r.n, value) : read_setting(r.key, value);
    std::string expected = r.name == "port" ? "14000"
                           : std::string(r.key.file) == client_file
                               ? (r.name == "trace" ? "yes" : "no")
                               : std::string(100, 'v') + r.name;
    if (expected.size() > r.buffer) {
      EXPECT_EQ(code, SETTINGS_VALUE_CUT) << r.name;
      expected.resize(r.buffer);
    } else {
      EXPECT_EQ(code, 0) << r.name;
    }
    EXPECT_EQ(value, expected) << r.name;
  }
  EXPECT_EQ(entry(client_file, client_admin.section, 0, client_admin.buffer_size),
            (read_result{0, "0123456789abcdef0123456789abcdef"}));
  EXPECT_EQ(entry(client_file, client_admin.section, 1, client_admin.buffer_size),
            (read_result{0, "x"}));
  EXPECT_EQ(entry(client_file, client_admin.section, 2), (read_result{SETTINGS_NO_ENTRY, ""}));
}

}  // namespace

// Settings are read through the key table only: outside core/settings no
// source file calls the raw readers or declares a key of its own, so every
// key, its default and its buffer stay in one place.
TEST(SettingsKeyTable, NoKeyIsReadByItsLiteralOutsideTheTable) {
  namespace fs = std::filesystem;
  const fs::path top = KEROVA_SOURCE_DIR;
  std::vector<std::string> found;
  for (const char* folder :
       {"app", "core", "db", "image", "net", "platform", "script", "server", "tools", "world"}) {
    if (!fs::exists(top / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(top / folder)) {
      const fs::path& p = entry.path();
      if (p.extension() != ".cpp" && p.extension() != ".h") continue;
      const std::string rel = fs::relative(p, top).generic_string();
      if (rel == "core/settings.cpp" || rel == "core/settings.h") continue;
      std::ifstream in(p, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (const char* raw : {"ini_read_value(", "ini_read_entry("})
        if (text.find(raw) != std::string::npos) found.push_back(rel + ": " + raw);
      static const std::regex own_key(R"(settings_key\s+\w+\s*(\[\w*\]\s*)?[{=])");
      if (std::regex_search(text, own_key)) found.push_back(rel + ": a settings_key of its own");
    }
  }
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}
