// Every resource number the program's sources hand to a resource lookup is
// one the build embeds. The sources are read as text: each call of a lookup
// (or of a function that passes its argument on to one) is found, and its
// number argument must be a literal, a named integer constant, or one of the
// few pass-on sites listed below; a new call with a new number therefore
// fails here until the resource is added to resources/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/resources.h"

namespace {

namespace fs = std::filesystem;

// A function that takes a resource number, and the argument that holds it.
struct lookup {
  const char* name;
  size_t argument;
};
constexpr lookup LOOKUPS[] = {
    {"lock_resource", 0},           {"lock_resource_with_size", 0}, {"find_resource", 0},
    {"web_resource_bytes", 0},      {"send_resource", 1},           {"embedded_picture", 0},
    {"embedded_texture", 0},        {"load_resource_converted", 0}, {"load_resource_entries", 0},
    {"store_default_site_file", 1}, {"copy_resource_bytes", 0},
};

// Calls that pass on a number they were given: (file, function, argument).
const std::set<std::tuple<std::string, std::string, std::string>> PASS_ON = {
    {"web/get_router.cpp", "find_resource", "id"},
    {"web/get_router.cpp", "web_resource_bytes", "id"},
    {"web/site_files.cpp", "find_resource", "resource"},
    {"render/startup_resources.cpp", "find_resource", "id"},
    {"render/startup_resources.cpp", "embedded_picture", "id"},
    {"core/resources.cpp", "find_resource", "id"},
    {"client/world/avatar_animations.cpp", "find_resource", "id"},
    {"scene/stored_blob.cpp", "lock_resource", "number"},
    {"scene/stored_blob.cpp", "lock_resource_with_size", "number"},
    {"scene/stored_blob.cpp", "load_resource_converted", "number"},
    {"client/world/builtin_models.cpp", "load_resource_converted", "skeleton_number"},
    {"client/world/builtin_models.cpp", "load_resource_entries", "number"},
    {"client/world/builtin_models.cpp", "load_resource_entries", "number + 1"},
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The text with comments, string and character literals blanked (lengths kept).
std::string code_only(const std::string& s) {
  std::string out = s;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') out[i++] = ' ';
    } else if (s.compare(i, 2, "/*") == 0) {
      size_t end = s.find("*/", i + 2);
      end = end == std::string::npos ? s.size() : end + 2;
      for (; i < end; i++) out[i] = s[i] == '\n' ? '\n' : ' ';
    } else if (s[i] == '"' || s[i] == '\'') {
      const char quote = s[i];
      if (quote == '\'' && i > 0 && std::isxdigit(uint8_t(s[i - 1]))) {  // 1'000
        i++;
        continue;
      }
      out[i++] = ' ';
      while (i < s.size() && s[i] != quote) {
        if (s[i] == '\\') out[i++] = ' ';
        if (i < s.size()) out[i++] = ' ';
      }
      if (i < s.size()) out[i++] = ' ';
    } else {
      i++;
    }
  }
  return out;
}

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(uint8_t(s.back()))) s.pop_back();
  size_t a = 0;
  while (a < s.size() && std::isspace(uint8_t(s[a]))) a++;
  return s.substr(a);
}

// The top-level arguments of the call whose '(' is at open; empty when unbalanced.
std::vector<std::string> arguments_at(const std::string& code, size_t open) {
  std::vector<std::string> out;
  int depth = 0;
  std::string current;
  for (size_t i = open; i < code.size(); i++) {
    const char c = code[i];
    if (c == '(' || c == '[' || c == '{') {
      if (depth++ > 0) current += c;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        out.push_back(trim(current));
        return out;
      }
      current += c;
    } else if (c == ',' && depth == 1) {
      out.push_back(trim(current));
      current.clear();
    } else {
      current += c;
    }
  }
  return {};
}

bool word_char(char c) { return std::isalnum(uint8_t(c)) || c == '_'; }

// The positions of the '(' of every call of name in code.
std::vector<size_t> calls_of(const std::string& code, const std::string& name) {
  std::vector<size_t> out;
  for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
    if (at > 0 && word_char(code[at - 1])) continue;
    size_t i = at + name.size();
    if (i < code.size() && word_char(code[i])) continue;
    while (i < code.size() && std::isspace(uint8_t(code[i]))) i++;
    if (i < code.size() && code[i] == '(') out.push_back(i);
  }
  return out;
}

struct scan {
  std::map<int, std::string> numbers;  // number -> first place that names it
  std::vector<std::string> unknown;    // arguments that are not a known number
  size_t calls = 0;
};

bool is_declaration(const std::string& argument) {
  static const std::regex typed(
      R"(^(const\s+)?(int|unsigned|uint\w*|size_t|auto|connection_context)\b.*)");
  return std::regex_match(argument, typed);
}

// The value of an integer constant `constexpr <type> name = 123;` of the
// sources, or -1.
int named_constant(const std::vector<std::pair<std::string, std::string>>& files,
                   const std::string& name) {
  static const std::regex id(R"(^[A-Za-z_]\w*$)");
  if (!std::regex_match(name, id)) return -1;
  const std::regex definition("constexpr\\s+(int|uint32_t|int32_t|unsigned)\\s+" + name +
                              "\\s*=\\s*(\\d+)\\s*;");
  for (const auto& [file, code] : files) {
    if (code.find(name) == std::string::npos || code.find("constexpr") == std::string::npos)
      continue;
    std::smatch m;
    if (std::regex_search(code, m, definition)) return std::stoi(m[2]);
  }
  return -1;
}

scan scan_sources(const fs::path& top) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* folder :
       {"app",    "client", "core",     "editor", "emoticons", "gui",    "image",
        "media",  "net",    "platform", "render", "scene",     "script", "server",
        "tables", "tools",  "web",      "world",  "db",        "bench",  "fuzz"}) {
    if (!fs::exists(top / folder)) continue;
    for (const auto& e : fs::recursive_directory_iterator(top / folder)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string text = read_text(e.path());
      // Only files that may call a lookup or define a constant are read closely.
      if (text.find("resource") == std::string::npos &&
          text.find("load_model") == std::string::npos &&
          text.find("embedded_") == std::string::npos &&
          text.find("constexpr") == std::string::npos)
        continue;
      files.emplace_back(fs::relative(e.path(), top).generic_string(), code_only(text));
    }
  }
  scan s;
  static const std::regex number(R"(^\d+$)");
  for (const auto& [name, code] : files) {
    for (const lookup& l : LOOKUPS) {
      for (size_t open : calls_of(code, l.name)) {
        const std::vector<std::string> args = arguments_at(code, open);
        if (args.size() <= l.argument || is_declaration(args[l.argument])) continue;
        const std::string& a = args[l.argument];
        s.calls++;
        const std::string where = name + ": " + l.name + "(" + a + ")";
        if (std::regex_match(a, number)) {
          s.numbers.emplace(std::stoi(a), where);
        } else if (int value = named_constant(files, a); value >= 0) {
          s.numbers.emplace(value, where);
        } else if (!PASS_ON.count({name, l.name, a})) {
          s.unknown.push_back(where);
        }
      }
    }
    // The built-in avatar bodies: load_model(model, skeleton, first piece,
    // piece count, ...) reads the skeleton and the pairs first + 2p, + 1.
    for (size_t open : calls_of(code, "load_model")) {
      const std::vector<std::string> args = arguments_at(code, open);
      if (args.size() < 4 || is_declaration(args[1])) continue;
      s.calls++;
      const std::string where =
          name + ": load_model(" + args[1] + ", " + args[2] + ", " + args[3] + ")";
      if (!std::regex_match(args[1], number) || !std::regex_match(args[2], number) ||
          !std::regex_match(args[3], number)) {
        s.unknown.push_back(where);
        continue;
      }
      s.numbers.emplace(std::stoi(args[1]), where);
      for (int p = 0; p < std::stoi(args[3]); p++) {
        s.numbers.emplace(std::stoi(args[2]) + 2 * p, where);
        s.numbers.emplace(std::stoi(args[2]) + 2 * p + 1, where);
      }
    }
  }
  return s;
}

TEST(ResourceNumbers, EveryNumberTheSourcesNameIsEmbedded) {
  const scan s = scan_sources(KEROVA_SOURCE_DIR);
  for (const std::string& u : s.unknown)
    ADD_FAILURE() << "a resource number that is not known from the sources: " << u;
  for (const auto& [n, where] : s.numbers)
    EXPECT_NE(find_resource(n, RESOURCE_TYPE_OWN), nullptr)
        << "resource " << n << " (" << where << ")";
  // The scan itself works: the site's, the emoticons' and the bodies' numbers are among them.
  for (int n : {7000, 7100, 5000, 5500, 3000, 3001, 3050, 3125, 3150})
    EXPECT_TRUE(s.numbers.count(n)) << n;
  EXPECT_GE(s.calls, 25u);
}

TEST(ResourceNumbers, TheScanSeesLiteralsConstantsAndUnknownArguments) {
  const std::string code = code_only(
      "x = lock_resource(12, 100); // find_resource(99, 100)\n"
      "const char* t = \"find_resource(98, 100)\";\n"
      "f(send_resource(c, (7)), embedded_texture(LIMIT));\n");
  std::vector<std::string> seen;
  static const std::regex call(
      R"(\b(lock_resource|find_resource|send_resource|embedded_texture)\s*\()");
  for (std::sregex_iterator i(code.begin(), code.end(), call), end; i != end; ++i)
    seen.push_back((*i)[1].str() + ":" +
                   arguments_at(code, size_t(i->position()) + size_t(i->length()) - 1).back());
  EXPECT_EQ(seen, (std::vector<std::string>{"lock_resource:100", "send_resource:(7)",
                                            "embedded_texture:LIMIT"}));
  EXPECT_TRUE(is_declaration("int id"));
  EXPECT_TRUE(is_declaration("connection_context& c"));
  EXPECT_FALSE(is_declaration("7100"));
}

TEST(ResourceNumbers, TheSitesPicturesAreWhatTheirNamesSay) {
  const embedded_resource* icon = find_resource(7100, RESOURCE_TYPE_OWN);
  ASSERT_NE(icon, nullptr);
  ASSERT_GT(icon->size, 4u);
  EXPECT_EQ(icon->data[0], 0xFF);  // a JPEG file: SOI ... EOI
  EXPECT_EQ(icon->data[1], 0xD8);
  EXPECT_EQ(icon->data[icon->size - 2], 0xFF);
  EXPECT_EQ(icon->data[icon->size - 1], 0xD9);
  const embedded_resource* css = find_resource(7000, RESOURCE_TYPE_OWN);
  ASSERT_NE(css, nullptr);
  EXPECT_GT(css->size, 0u);
}

}  // namespace
