// The posted-HTML filter on any bytes: its output is always made of text
// without angle brackets and of whitelisted tags whose attributes are
// written name='value' with no quote or angle bracket inside, no script
// scheme in a link and no resource outside the forum's own images.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/html_filter.h"

namespace {

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void check(bool ok) {
  if (!ok) std::abort();
}

bool allowed_tag(std::string_view t) {
  for (const char* a : {"b", "i", "u", "p", "hr", "div", "span", "br", "font", "img", "a"})
    if (t == a) return true;
  return false;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

void check_output(const std::string& out) {
  size_t i = 0;
  while (i < out.size()) {
    if (out[i] == '>') std::abort();
    if (out[i] != '<') {
      i++;
      continue;
    }
    i++;
    bool closing = i < out.size() && out[i] == '/';
    if (closing) i++;
    size_t start = i;
    while (i < out.size() && (letter(out[i]) || out[i] == '-' || out[i] == '_')) i++;
    std::string_view tag(out.data() + start, i - start);
    check(allowed_tag(tag));
    if (closing) {
      check(i < out.size() && out[i] == '>');
      i++;
      continue;
    }
    for (;;) {
      check(i < out.size());
      if (out[i] == '>') {
        i++;
        break;
      }
      if (out[i] == '/') {
        check(i + 1 < out.size() && out[i + 1] == '>');
        i += 2;
        break;
      }
      check(out[i] == ' ');
      i++;
      size_t a = i;
      while (i < out.size() && (letter(out[i]) || out[i] == '-' || out[i] == '_')) i++;
      std::string attribute = lower(std::string_view(out.data() + a, i - a));
      check(!attribute.empty() && attribute.substr(0, 2) != "on");
      if (i < out.size() && out[i] == '=') {
        check(i + 1 < out.size() && out[i + 1] == '\'');
        i += 2;
        size_t v = i;
        while (i < out.size() && out[i] != '\'') {
          check(out[i] != '"' && out[i] != '<' && out[i] != '>');
          i++;
        }
        check(i < out.size());
        std::string value = lower(std::string_view(out.data() + v, i - v));
        i++;
        check(value.find("javascript") == std::string::npos);
        if (attribute == "href") check(link_target_allowed(value));
        if (attribute == "style") check(style_value_allowed(value));
        if (attribute == "src")
          check((value.rfind("/img/", 0) == 0 && value.size() > 9 &&
                 value.substr(value.size() - 4) == ".jpg") ||
                (value.rfind("/icon", 0) == 0 && value.substr(value.size() - 4) == ".gif"));
        if (attribute != "href") check(value.find("http") == std::string::npos);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out = filter_posted_html(text, [](uint64_t n, uint64_t& new_n) {
    new_n = n + 1;
    return n % 3 != 0;
  });
  check_output(out);
  return 0;
}
