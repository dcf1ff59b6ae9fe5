#include "core/url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/client_link.h"

namespace {

// Parses text from a heap block of exactly its size, so that a read past
// the end is caught by the address checker.
int parse_exact(const std::string& text, url_parts& parts, bool finish = true) {
  auto block = std::make_unique<char[]>(text.size() ? text.size() : 1);
  std::memcpy(block.get(), text.data(), text.size());
  const std::string_view view(block.get(), text.size());
  return finish ? parse_url(view, parts) : split_url(view, parts);
}

struct parse_case {
  std::string text;
  int rc;
  std::string scheme, host;
  uint32_t port;
  std::string path, rest;
};

void expect_case(const parse_case& c, bool finish) {
  url_parts parts;
  std::memset(&parts, 0x55, sizeof parts);
  const int rc = parse_exact(c.text, parts, finish);
  EXPECT_EQ(rc, c.rc) << c.text.substr(0, 80);
  if (rc != 0 || c.rc != 0) return;
  EXPECT_EQ(url_field_text(parts.scheme), c.scheme) << c.text;
  EXPECT_EQ(url_field_text(parts.host), c.host) << c.text;
  EXPECT_EQ(parts.port, c.port) << c.text;
  EXPECT_EQ(url_field_text(parts.path), c.path) << c.text;
  EXPECT_EQ(url_field_text(parts.rest), c.rest) << c.text;
}

TEST(Url, ParseTable) {
  // clang-format off
  const std::vector<parse_case> cases = {
      {"kerova://MyHost:14000/domain12", 0, "kerova", "myhost", 14000, "/domain12", ""},
      {"kerova://host", 0, "kerova", "host", 0, "/", ""},
      {"kerova://host/a/b/../c/./d", 0, "kerova", "host", 0, "/a/c/d", ""},
      {"kerova://host/a/..", 0, "kerova", "host", 0, "/", ""},
      {"kerova://host/a/.", 0, "kerova", "host", 0, "/a/", ""},
      {"kerova://host/a/b/", 0, "kerova", "host", 0, "/a/b/", ""},
      {"kerova://host/a/../b/..", 0, "kerova", "host", 0, "/", ""},
      {"kerova://host/./a", 0, "kerova", "host", 0, "/a", ""},
      {"kerova://host/.../a", 0, "kerova", "host", 0, "/.../a", ""},
      {"kerova://host/..", -9, "", "", 0, "", ""},
      {"kerova://host/a/../..", -9, "", "", 0, "", ""},
      {"kerova://host/a//b", -2, "", "", 0, "", ""},
      {"kerova://[fe80::1]:13000/x", 0, "kerova", "[fe80::1]", 13000, "/x", ""},
      {"kerova://[FE80::A]/x", 0, "kerova", "[fe80::a]", 0, "/x", ""},
      {"kerova:host", -2, "", "", 0, "", ""},
      {"kerova://host:abc/", -5, "", "", 0, "", ""},
      {"kerova://host:/", -5, "", "", 0, "", ""},
      {"kerova://host:65535/", 0, "kerova", "host", 65535, "/", ""},
      {"kerova://host:65536/", -5, "", "", 0, "", ""},
      {"kerova://host:99999999999999999999/", -5, "", "", 0, "", ""},
      {"kerova://host:00013000", 0, "kerova", "host", 13000, "/", ""},
      {"kerova://host:12x/", -2, "", "", 0, "", ""},
      {"kerova://host?x", -2, "", "", 0, "", ""},
      {"kerova://host\\x", -2, "", "", 0, "", ""},
      {"host/path", -7, "", "", 0, "", ""},
      {"//host/path", -7, "", "", 0, "", ""},
      {"kerova://host/a%20b", 0, "kerova", "host", 0, "/a b", ""},
      {"kerova://host/a%0a", -2, "", "", 0, "", ""},
      {"kerova://host/a%7F", -2, "", "", 0, "", ""},
      {"kerova://host/a%00b", -2, "", "", 0, "", ""},
      {"kerova://host/100%zz", 0, "kerova", "host", 0, "/100%zz", ""},
      {"kerova://host/100%", 0, "kerova", "host", 0, "/100%", ""},
      {"kerova://host/100%4", 0, "kerova", "host", 0, "/100%4", ""},
      {"kerova://host/%2e%2E/x", -9, "", "", 0, "", ""},  // decoded before normalising
      {"kerova://host/a%2fb", 0, "kerova", "host", 0, "/a/b", ""},
      {"kerova://host/page?x=1#top", 0, "kerova", "host", 0, "/page", "?x=1#top"},
      {"kerova://host/p;a%20b", 0, "kerova", "host", 0, "/p", ";a%20b"},
      {"kerova://host/p#a\tb", -2, "", "", 0, "", ""},
      {"kerova://host/p?\x7f", -2, "", "", 0, "", ""},
      {"kerova://ho st/", -3, "", "", 0, "", ""},
      {"kerova://ho\x7fst/", -3, "", "", 0, "", ""},
      {"kerova:///x", -3, "", "", 0, "", ""},
      {"kerova://", -3, "", "", 0, "", ""},
      {"kerova://:80/", -3, "", "", 0, "", ""},
      {"kerova:", -2, "", "", 0, "", ""},
      {"kerova:/", -2, "", "", 0, "", ""},
      {"", -7, "", "", 0, "", ""},
      {"://h", 0, "", "h", 0, "/", ""},
      {"Http://Ex.COM/A", 0, "Http", "ex.com", 0, "/A", ""},
      {"kerova://h\xc3\xa9/\xff\xfe", 0, "kerova", "h\xc3\xa9", 0, "/\xff\xfe", ""},  // bytes above 127 pass
      {std::string("kerova://host/a\0/../..", 22), 0, "kerova", "host", 0, "/a", ""},
      {std::string("\0kerova://host/", 15), -7, "", "", 0, "", ""},
      {std::string("kerova://ho\0st/", 15), 0, "kerova", "ho", 0, "/", ""},
      {std::string(64, '\0'), -7, "", "", 0, "", ""},
  };
  // clang-format on
  for (const auto& c : cases) expect_case(c, true);
}

TEST(Url, SplitAloneKeepsThePath) {
  const std::vector<parse_case> cases = {
      {"kerova://host/a/../b", 0, "kerova", "host", 0, "/a/../b", ""},
      {"kerova://host", 0, "kerova", "host", 0, "", ""},
      {"host/x", 0, "", "", 0, "host/x", ""},
      {"x", 0, "", "", 0, "x", ""},
  };
  for (const auto& c : cases) expect_case(c, false);
}

TEST(Url, FieldLimits) {
  const std::string s256(256, 's'), h256(256, 'h');
  const std::string p260 = "/" + std::string(259, 'p');
  const std::string r1024 = "?" + std::string(1023, 'r');
  // clang-format off
  const std::vector<parse_case> cases = {
      {s256 + "://h/", 0, s256, "h", 0, "/", ""},
      {s256 + "s://h/", -1, "", "", 0, "", ""},
      {"k://" + h256 + "/", 0, "k", h256, 0, "/", ""},
      {"k://" + h256 + "h/", -4, "", "", 0, "", ""},
      {"k://h" + p260, 0, "k", "h", 0, p260, ""},
      {"k://h" + p260 + "p", -6, "", "", 0, "", ""},
      {"k://h" + p260 + "%41", -6, "", "", 0, "", ""},
      {"k://h/" + r1024, 0, "k", "h", 0, "/", r1024},
      {"k://h/" + r1024 + "r", -10, "", "", 0, "", ""},
      {"k://h/" + std::string(1 << 20, 'x'), -6, "", "", 0, "", ""},
      {std::string(1 << 20, 'k') + "://h", -1, "", "", 0, "", ""},
      {"k://" + std::string(1 << 20, 'h'), -4, "", "", 0, "", ""},
      {"k://h/?" + std::string(1 << 20, 'r'), -10, "", "", 0, "", ""},
  };
  // clang-format on
  for (const auto& c : cases) expect_case(c, true);

  // Full fields carry no zero byte; the counted view stops at the field's end.
  url_parts parts;
  ASSERT_EQ(parse_exact(s256 + "://" + h256 + p260 + r1024, parts), 0);
  EXPECT_EQ(url_field_text(parts.scheme).size(), 256u);
  EXPECT_EQ(url_field_text(parts.host).size(), 256u);
  EXPECT_EQ(url_field_text(parts.path).size(), 260u);
  EXPECT_EQ(url_field_text(parts.rest).size(), 1024u);
}

TEST(Url, NormalizeFullFieldWithoutZero) {
  url_parts parts{};
  std::string path = "/" + std::string(255, 'a') + "/../";
  ASSERT_EQ(path.size(), 260u);
  std::memcpy(parts.path, path.data(), 260);
  std::memset(parts.rest, '#', sizeof parts.rest);  // no zero right after the field
  EXPECT_EQ(normalize_url_path(parts.path), 0);
  EXPECT_EQ(url_field_text(parts.path), "/");
  EXPECT_EQ(parts.rest[0], '#');

  std::memcpy(parts.path, ("/" + std::string(258, 'a') + "/").data(), 260);
  EXPECT_EQ(normalize_url_path(parts.path), 0);
  EXPECT_EQ(url_field_text(parts.path).size(), 260u);

  std::memcpy(parts.path, std::string(260, 'a').data(), 260);
  EXPECT_EQ(normalize_url_path(parts.path), -8);
  std::memset(parts.path, 0, 260);
  EXPECT_EQ(normalize_url_path(parts.path), -8);
}

TEST(Url, FinishNeedsAHost) {
  url_parts parts{};
  EXPECT_EQ(finish_url(parts), -7);
  std::strcpy(parts.host, "h");
  EXPECT_EQ(finish_url(parts), 0);
  EXPECT_EQ(url_field_text(parts.path), "/");
  std::strcpy(parts.path, "x/y");
  EXPECT_EQ(finish_url(parts), -8);
}

TEST(Url, CharacterHelpers) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(to_lower_ascii(c), (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : c);
    EXPECT_EQ(is_digit(c), b >= '0' && b <= '9');
    const bool hex = std::isxdigit(b) != 0;  // the C locale's view
    EXPECT_EQ(is_hex_digit(c), hex) << b;
    if (hex) {
      EXPECT_EQ(hex_digit_value(c), std::stoi(std::string(1, c), nullptr, 16));
    }
  }
}

std::string run_python(const std::string& script, const std::string& input) {
  char dir[] = "/tmp/kerova-url-XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/in", py = std::string(dir) + "/s.py";
  std::ofstream(in, std::ios::binary) << input;
  std::ofstream(py) << script;
  FILE* p = popen(("python3 " + py + " < " + in).c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  EXPECT_EQ(pclose(p), 0);
  std::remove(in.c_str());
  std::remove(py.c_str());
  rmdir(dir);
  return out;
}

std::string to_hex(std::string_view s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Url, PercentDecodingMatchesPython) {
  std::mt19937 rng(7);
  const std::string alphabet = "%%%%0123456789abcdefABCDEFgGzZ-_.~";
  std::vector<std::string> paths;
  std::string input;
  for (int i = 0; i < 400; ++i) {
    std::string path = "/";
    const int n = rng() % 24;
    for (int j = 0; j < n; ++j) path += alphabet[rng() % alphabet.size()];
    paths.push_back(path);
    input += path + "\n";
  }
  const std::string out = run_python(
      "import sys, urllib.parse\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print(urllib.parse.unquote_to_bytes(line).hex())\n",
      input);
  std::istringstream lines(out);
  for (const auto& path : paths) {
    std::string expected_hex;
    ASSERT_TRUE(std::getline(lines, expected_hex));
    bool control = false;
    for (std::size_t k = 0; k + 1 < expected_hex.size(); k += 2) {
      const int b = std::stoi(expected_hex.substr(k, 2), nullptr, 16);
      control |= b < 32 || b == 127;
    }
    url_parts parts;
    const int rc = parse_exact("k://h" + path, parts, false);
    if (control) {
      EXPECT_EQ(rc, -2) << path;
    } else {
      ASSERT_EQ(rc, 0) << path;
      EXPECT_EQ(to_hex(url_field_text(parts.path)), expected_hex) << path;
    }
  }
}

TEST(Url, NormalizingMatchesPythonNormpath) {
  std::mt19937 rng(11);
  const char* segments[] = {"a", "b", "cd", ".", "..", "..."};
  std::vector<std::string> paths;
  std::string input;
  for (int i = 0; i < 400; ++i) {
    std::string path;
    const int n = 1 + rng() % 7;
    for (int j = 0; j < n; ++j) path += std::string("/") + segments[rng() % 6];
    if (rng() % 3 == 0) path += "/";
    paths.push_back(path);
    input += path + "\n";
  }
  // Python gives the normal form and whether a ".." climbs above the root.
  const std::string out = run_python(
      "import sys, posixpath\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    depth = 0; above = False\n"
      "    for seg in line.split('/')[1:]:\n"
      "        if seg == '..':\n"
      "            if depth == 0: above = True; break\n"
      "            depth -= 1\n"
      "        elif seg not in ('', '.'): depth += 1\n"
      "    print('ABOVE' if above else posixpath.normpath(line))\n",
      input);
  std::istringstream lines(out);
  for (const auto& path : paths) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    url_parts parts{};
    std::memcpy(parts.path, path.data(), path.size());
    const int rc = normalize_url_path(parts.path);
    if (expected == "ABOVE") {
      EXPECT_EQ(rc, -9) << path;
      continue;
    }
    ASSERT_EQ(rc, 0) << path;
    std::string got(url_field_text(parts.path));
    // We keep a closing slash (after "/", "." or ".."); normpath drops it.
    const bool keeps_slash = path.back() == '/' || path.ends_with("/.") || path.ends_with("/..");
    EXPECT_EQ(got.back() == '/', keeps_slash || expected == "/") << path << " -> " << got;
    while (got.size() > 1 && got.back() == '/') got.pop_back();
    EXPECT_EQ(got, expected) << path;
  }
}

// Records what the launcher was handed and who asked to leave the world.
struct link_recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> launches;
  std::vector<int> results;
  bool spawn_for_real = false;
};
// Outlives every test, since a launch thread may still be finishing.
link_recorder recorder_state;
link_recorder* recorder = &recorder_state;
std::vector<int> disconnect_flags;

int recording_launcher(char* const argv[]) {
  std::vector<std::string> args;
  for (int i = 0; argv[i]; ++i) args.emplace_back(argv[i]);
  const int rc = recorder->spawn_for_real ? spawn_web_browser(argv) : 0;
  std::lock_guard<std::mutex> hold(recorder->lock);
  recorder->launches.push_back(args);
  recorder->results.push_back(rc);
  recorder->changed.notify_all();
  return rc;
}

void record_disconnect(uint8_t flag) { disconnect_flags.push_back(flag); }

class WebLink : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(rec.lock);
      rec.launches.clear();
      rec.results.clear();
      rec.spawn_for_real = false;
    }
    saved = launch_web_browser;
    launch_web_browser = recording_launcher;
    disconnect_from_world_handler = record_disconnect;
    disconnect_flags.clear();
    std::memset(client_link_field, 0, sizeof client_link_field);
    link_pending_flag = 0;
  }
  void TearDown() override {
    launch_web_browser = saved;
    disconnect_from_world_handler = nullptr;
  }
  // Waits until n launches are in; none of this depends on timing.
  void wait_for_launches(std::size_t n) {
    std::unique_lock<std::mutex> hold(rec.lock);
    rec.changed.wait(hold, [&] { return rec.launches.size() >= n; });
  }
  link_recorder& rec = recorder_state;
  web_browser_launcher saved = nullptr;
};

TEST_F(WebLink, DefaultLauncherSpawnsDirectly) {
  EXPECT_EQ(saved, &spawn_web_browser);
  char t[] = "true", f[] = "false", none[] = "kerova-no-such-program";
  char* const ok[] = {t, nullptr};
  char* const bad[] = {f, nullptr};
  char* const missing[] = {none, nullptr};
  EXPECT_EQ(spawn_web_browser(ok), 0);
  EXPECT_EQ(spawn_web_browser(bad), -1);
  EXPECT_EQ(spawn_web_browser(missing), -1);
}

TEST_F(WebLink, KerovaLinkBecomesThePendingLink) {
  open_web_link(u"kerova://MyHost:14000/domain12");
  EXPECT_STREQ(client_link_field, "kerova://MyHost:14000/domain12");
  EXPECT_EQ(link_pending_flag.load(), 1);
  EXPECT_EQ(disconnect_flags, std::vector<int>{1});

  std::memset(client_link_field, 0, sizeof client_link_field);
  link_pending_flag = 0;
  open_web_link(u"kerova://h/\u00e9\u0101");  // Latin-1 kept, the rest becomes '?'
  EXPECT_STREQ(client_link_field, "kerova://h/\xe9?");

  // 259 characters fit with their zero byte; 260 are refused, not cut.
  std::memset(client_link_field, 0, sizeof client_link_field);
  link_pending_flag = 0;
  std::u16string longest = u"kerova://h/" + std::u16string(248, u'x');
  ASSERT_EQ(longest.size(), 259u);
  open_web_link(longest);
  EXPECT_EQ(std::strlen(client_link_field), 259u);
  link_pending_flag = 0;
  open_web_link(longest + u"y");
  EXPECT_EQ(link_pending_flag.load(), 0);
  EXPECT_EQ(std::strlen(client_link_field), 259u);
  EXPECT_EQ(disconnect_flags.size(), 2u + 1u);
}

TEST_F(WebLink, OnlyCleanHttpLinksLaunch) {
  const std::vector<std::u16string> refused = {
      u"HTTPS://x",
      u"Http://x",
      u"KEROVA://x",
      u"https://a b",
      u"https://a\\b",
      u"https://a\"b",
      u"https://a\tb",
      u"https://a\u007fb",
      u"https://a\u00e9",
      u"https://a\u0101",
      u"ftp://x",
      u"file:///etc/passwd",
      u"system32",
      u"#:",
      u"",
      u"http:/x",
      std::u16string(u"https://a\0b", 11),
  };
  for (const auto& link : refused) open_web_link(link);
  EXPECT_EQ(link_pending_flag.load(), 0);
  // A clean link after them: once it is in, nothing else may be.
  open_web_link(u"https://example.org/a?b=c#d");
  open_web_link(u"http://x/y");
  wait_for_launches(2);
  std::lock_guard<std::mutex> hold(rec.lock);
  ASSERT_EQ(rec.launches.size(), 2u);
  std::vector<std::vector<std::string>> got = rec.launches;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got[0], (std::vector<std::string>{"xdg-open", "http://x/y"}));
  EXPECT_EQ(got[1], (std::vector<std::string>{"xdg-open", "https://example.org/a?b=c#d"}));
  EXPECT_TRUE(disconnect_flags.empty());
}

// A fake xdg-open first in PATH shows what the real one would receive.
TEST_F(WebLink, LinkReachesXdgOpenAsOneLiteralArgument) {
  char dir_template[] = "/tmp/kerova-link-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string script = dir + "/xdg-open";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\n"
         "out=\""
      << dir
      << "/args\"\n"
         ": > \"$out\"\n"
         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
         "ls /proc/$$/fd > \""
      << dir << "/fds\"\n";
  }
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  const char* old_path = std::getenv("PATH");
  const std::string saved_path = old_path ? old_path : "";
  setenv("PATH", (dir + ":" + saved_path).c_str(), 1);

  // A descriptor that a careless spawn would pass on.
  const int fd = open(script.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 900), 900);
  close(fd);

  rec.spawn_for_real = true;
  const std::string mark = dir + "/mark";
  const std::string link = "https://x/;touch${IFS}" + mark + ";$(touch${IFS}" + mark +
                           ")`touch${IFS}" + mark + "`|touch${IFS}" + mark + "&&id>" + mark;
  std::u16string wide(link.begin(), link.end());
  open_web_link(wide);
  wait_for_launches(1);
  close(900);
  setenv("PATH", saved_path.c_str(), 1);

  EXPECT_EQ(rec.results[0], 0);
  std::ifstream args(dir + "/args");
  std::vector<std::string> got;
  for (std::string line; std::getline(args, line);) got.push_back(line);
  EXPECT_EQ(got, std::vector<std::string>{link});
  EXPECT_NE(access(mark.c_str(), F_OK), 0) << "a shell ran the link";
  std::ifstream fds(dir + "/fds");
  for (std::string line; std::getline(fds, line);) EXPECT_NE(line, "900");

  for (const char* name : {"/args", "/fds", "/xdg-open", "/mark"})
    std::remove((dir + name).c_str());
  rmdir(dir.c_str());
}

}  // namespace

namespace {

// Mangled links (cut, bytes changed, NULs and high bytes put in) only ever
// give the parse's codes, and a success always leaves a well-formed record.
TEST(Url, MangledTextsGiveOnlyResultCodes) {
  const std::vector<std::string> seeds = {"kerova://MyHost:14000/domain12",
                                          "kerova://[fe80::1]:13000/x/../y?z#w",
                                          "https://ex.com/a%20b/./c;p?q=1#f",
                                          "k://h/a/b/c/../../d/",
                                          "//x/y",
                                          "a:b"};
  std::mt19937 rng(99);
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    const int edits = rng() % 6;
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 5) {
        case 0:
          text.resize(at);
          break;
        case 1:
          text[at] = static_cast<char>(rng());
          break;
        case 2:
          text.insert(at, 1, '\0');
          break;
        case 3:
          text.insert(at, std::string(rng() % 300, "/.%:[]a"[rng() % 7]));
          break;
        default:
          text.insert(at, 1, static_cast<char>(0x80 | rng()));
          break;
      }
    }
    url_parts parts;
    const int rc = parse_exact(text, parts);
    ASSERT_GE(rc, -10);
    ASSERT_LE(rc, 0);
    if (rc == 0) {
      const std::string_view path = url_field_text(parts.path);
      ASSERT_FALSE(url_field_text(parts.host).empty());
      ASSERT_EQ(path[0], '/');
      ASSERT_EQ(path.find("//"), std::string_view::npos);
      for (unsigned char c : path) ASSERT_FALSE(c < 32 || c == 127);
      for (unsigned char c : url_field_text(parts.rest)) ASSERT_FALSE(c < 32 || c == 127);
    }
  }
}

}  // namespace
