// The compiler's output pinned to digests taken from an earlier compiler:
// images of generated scripts of several sizes (also with later events), the
// first error of broken variants of them, and a runtime report over one of
// them. Work on the compiler's speed must leave every byte and every message
// as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "script/compiler.h"
#include "generated_scripts.h"
#include "script_test_util.h"

namespace {

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  std::string::size_type p = s.rfind(from);
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

std::string hex_md5(const std::string& bytes) {
  md5_context context;
  md5_init(context);
  md5_update(context, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               bytes.size()));
  uint8_t digest[16];
  md5_final(context, digest);
  std::string out;
  char two[3];
  for (uint8_t b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

TEST(CompilerGolden, ImagesOfGeneratedScripts) {
  std::string all;
  for (int n : {1, 2, 7, 40, 150}) {
    compiled_image c = compile_to_image(generated_script(n));
    ASSERT_EQ(c.result, 0) << n << ": " << c.error;
    all += std::to_string(c.image.size()) + ":";
    all.append(c.image.begin(), c.image.end());
  }
  EXPECT_EQ(hex_md5(all), "ea450a11ee686c7518b1e57c39252542");
}

// Events of higher numbers than START widen the image's event table after
// code has been generated behind it; one event may also come before the
// functions.
std::string later_events_script(int n, bool event_first) {
  std::string s = generated_script(n);
  if (event_first) s.insert(s.find("int f0("), "event click_avatar() {\n  last = \"c\";\n}\n\n");
  s += "event touch() {\n  total = f0(1, 2);\n  say(\"touched\");\n}\n";
  s += "event tcp_disconnected() {\n  say(itos(total) + \"gone\");\n}\n";
  return s;
}

TEST(CompilerGolden, ImagesWithLaterEvents) {
  std::string all;
  for (int n : {1, 3, 40}) {
    for (bool event_first : {false, true}) {
      compiled_image c = compile_to_image(later_events_script(n, event_first));
      ASSERT_EQ(c.result, 0) << n << ": " << c.error;
      all += std::to_string(c.image.size()) + ":";
      all.append(c.image.begin(), c.image.end());
    }
  }
  EXPECT_EQ(hex_md5(all), "5c99749b83424151d49bbf87140723a9");
}

TEST(CompilerGolden, FirstErrorsOfBrokenScripts) {
  std::string base = generated_script(6);
  const std::vector<std::pair<std::string, std::string>> breaks = {
      {"sum % 97", "sum % \"x\""},     {"int i, sum = 0;", "int i, sum = 0; int sum;"},
      {"return sum;", "return text;"}, {"case 1:", "case 0:"},
      {"(b, a)", "(b)"},               {"(b, a)", "(b, a, a)"},
      {"i++", "i+++"},                 {"itos(sum)", "itos(text)"},
      {"string(32)", "string(0)"},     {"\"one\"", "\"one"},
      {"} else {", "} else"},          {"sum = sum + 2;", "sum = sum + undeclared;"},
      {"i < a", "i < 1.5"},            {"int total;", "int total; int total;"},
      {"event start", "event no_such_event"},
      {"say(itos(total));", "say(itos(total)); break;"},
  };
  std::string all;
  for (const auto& [from, to] : breaks) {
    compiled_image c = compile_to_image(replaced(base, from, to));
    EXPECT_EQ(c.result, -1) << to;
    EXPECT_FALSE(c.made) << to;
    all += c.error + "|";
  }
  EXPECT_EQ(hex_md5(all), "50d5b3e9e2fc768e5db50fbe302cccdc");
}

TEST(CompilerGolden, RuntimeReportOverAGeneratedScript) {
  std::u16string source = to_source(generated_script(3));
  char error_text[compile_error_text_size];
  std::optional<std::vector<uint8_t>> image;
  ASSERT_EQ(compile_script(source, error_text, nullptr, 0, nullptr, image), 0);
  ASSERT_TRUE(image.has_value());
  auto word = [&](uint32_t at) {
    const std::vector<uint8_t>& b = *image;
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  };
  // Segments as the machine sizes them, filled with a repeating pattern.
  std::vector<uint8_t> globals(word(8)), work(word(12)), parameters(word(16));
  uint8_t k = 0;
  for (auto* segment : {&globals, &work, &parameters}) {
    for (uint8_t& b : *segment) b = static_cast<uint8_t>(k++ * 7);
  }
  running_script script;
  script.segments[0] = *image;
  script.segments[1] = globals;
  script.segments[2] = work;
  script.segments[3] = parameters;
  std::string all;
  for (uint32_t position : {100u, 300u, static_cast<uint32_t>(image->size() - 20)}) {
    runtime_error_info info{&script, {position}};
    std::u16string report;
    std::optional<std::vector<uint8_t>> again;
    ASSERT_EQ(compile_script(source, error_text, &info, 2, &report, again), 0);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *image);
    for (char16_t u : report) {
      all.push_back(static_cast<char>(u & 0xFF));
      all.push_back(static_cast<char>(u >> 8));
    }
    all += "|";
  }
  EXPECT_EQ(hex_md5(all), "3e7b029ac869d1581bb56fff26db74fb");
}

}  // namespace
