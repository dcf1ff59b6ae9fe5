// The filter for posted HTML, one pass over the text.
#include "web/html_filter.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t NAME_MAX = 32;
constexpr size_t VALUE_MAX = 1024;

enum attribute_kind { PLAIN, IMAGE_SOURCE, LINK, STYLE };

struct allowed_attribute {
  const char* tag;
  const char* attribute;  // nullptr: a tag without attributes
  attribute_kind kind;
};

const allowed_attribute whitelist[] = {
    {"b", nullptr, PLAIN},          {"i", nullptr, PLAIN},        {"u", nullptr, PLAIN},
    {"p", nullptr, PLAIN},          {"hr", nullptr, PLAIN},       {"div", "align", PLAIN},
    {"div", "text-align", PLAIN},   {"div", "style", STYLE},      {"span", "style", STYLE},
    {"br", "clear", PLAIN},         {"font", "face", PLAIN},      {"font", "color", PLAIN},
    {"font", "size", PLAIN},        {"img", "src", IMAGE_SOURCE}, {"img", "width", PLAIN},
    {"img", "height", PLAIN},       {"img", "style", STYLE},      {"img", "class", PLAIN},
    {"a", "href", LINK},            {"a", "target", PLAIN},
};

bool tag_allowed(std::string_view tag) {
  for (const auto& w : whitelist)
    if (tag == w.tag) return true;
  return false;
}

const allowed_attribute* find_attribute(std::string_view tag, std::string_view attribute) {
  for (const auto& w : whitelist)
    if (tag == w.tag && w.attribute && attribute == w.attribute) return &w;
  return nullptr;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool contains_no_case(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); i++) {
    size_t k = 0;
    while (k < word.size() && lower(text[i + k]) == word[k]) k++;
    if (k == word.size()) return true;
  }
  return false;
}

// A decimal run of at most 19 digits that is the whole text.
bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Exactly "/img/<digits>.jpg": the forum image's number.
bool forum_image_number(std::string_view v, uint64_t& n) {
  if (v.size() < 10 || v.substr(0, 5) != "/img/" || v.substr(v.size() - 4) != ".jpg") return false;
  std::string_view digits = v.substr(5, v.size() - 9);
  if (!all_digits(digits)) return false;
  n = 0;
  for (char c : digits) n = n * 10 + uint64_t(c - '0');
  return true;
}

// Exactly "/icon<digits>.gif".
bool emoticon_icon(std::string_view v) {
  if (v.size() < 10 || v.substr(0, 5) != "/icon" || v.substr(v.size() - 4) != ".gif") return false;
  std::string_view digits = v.substr(5, v.size() - 9);
  return digits.size() <= 9 && all_digits(digits);
}

void append_utf8(std::string& out, uint32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Named references that can hide the characters a scheme or a CSS function
// is made of; others stay as written.
struct named_reference {
  const char* name;
  uint32_t code;
};
const named_reference named_references[] = {
    {"colon", ':'},  {"Tab", '\t'},    {"NewLine", '\n'}, {"lpar", '('},  {"rpar", ')'},
    {"sol", '/'},    {"bsol", '\\'},   {"quot", '"'},     {"apos", '\''}, {"amp", '&'},
    {"lt", '<'},     {"gt", '>'},      {"nbsp", 0xA0},    {"num", '#'},   {"period", '.'},
    {"semi", ';'},   {"commat", '@'},  {"excl", '!'},     {"percnt", '%'}, {"equals", '='},
    {"lowbar", '_'}, {"hyphen", '-'},  {"dash", 0x2010},  {"ast", '*'},   {"plus", '+'},
    {"comma", ','},  {"quest", '?'},   {"lsqb", '['},     {"rsqb", ']'},  {"lcub", '{'},
    {"rcub", '}'},   {"verbar", '|'},  {"Hat", '^'},      {"grave", '`'}, {"dollar", '$'},
};

// An attribute value as escaped UTF-8 between single quotes: the browser
// reads back exactly the text that was checked.
void append_escaped_value(std::string& out, std::string_view v) {
  for (char c : v) {
    if (c == '&')
      out += "&amp;";
    else if (c == '\'')
      out += "&#39;";
    else if (c == '"')
      out += "&quot;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
}

bool link_scheme_allowed(std::string_view plain);

class html_filter {
 public:
  html_filter(std::string_view text, const forum_image_hook& image) : in_(text), image_(image) {
    size_t zero = in_.find('\0');
    if (zero != std::string_view::npos) in_ = in_.substr(0, zero);
  }

  std::string run() {
    while (pos_ < in_.size()) {
      const unsigned char c = in_[pos_++];
      if (c <= 32) {
        if (!blank_) out_ += ' ';
        blank_ = true;
      } else if (c == '<') {
        opening_or_other();
      } else if (c == '>') {
        out_ += "&gt;";
        blank_ = false;
      } else {
        out_ += char(c);
        blank_ = false;
      }
    }
    return std::move(out_);
  }

 private:
  char at(size_t i) const { return i < in_.size() ? in_[i] : 0; }
  bool continues_with(std::string_view s) const { return in_.substr(pos_, s.size()) == s; }

  void skip_blanks() {
    while (pos_ < in_.size() && uint8_t(in_[pos_]) <= 32) pos_++;
  }

  // An ASCII letter, then letters, '-' and '_', at most 32.
  bool read_name(std::string& name) {
    name.clear();
    if (!is_letter(at(pos_))) return false;
    while (name.size() < NAME_MAX && (is_letter(at(pos_)) || at(pos_) == '-' || at(pos_) == '_'))
      name += in_[pos_++];
    return true;
  }

  // Up to an unquoted blank or '>'; quote bytes toggle quoting and are not
  // copied. false when longer than 1024 bytes.
  bool read_value(std::string& value) {
    value.clear();
    bool single = false, dbl = false, fits = true;
    while (pos_ < in_.size()) {
      char c = in_[pos_];
      if (!single && !dbl && (c == ' ' || c == '>')) break;
      pos_++;
      if (c == '\'' && !dbl) {
        single = !single;
      } else if (c == '"' && !single) {
        dbl = !dbl;
      } else if (value.size() < VALUE_MAX) {
        value += c;
      } else {
        fits = false;
      }
    }
    return fits;
  }

  // Past the tag's real end: the first '>' outside quotes (or the end of
  // the text). True when it was written "/>".
  bool skip_whole_tag() {
    char quote = 0;
    while (pos_ < in_.size()) {
      char c = in_[pos_++];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '>') {
        return pos_ >= 2 && in_[pos_ - 2] == '/';
      }
    }
    return false;
  }

  // On acceptance value becomes the text the page is to hold (decoded;
  // written with its '&' escaped, so the browser reads this very text).
  bool check_attribute(std::string& value, std::string_view attribute, std::string_view tag) {
    const std::string decoded = decode_character_references(value);
    if (contains_no_case(value, "javascript") || contains_no_case(decoded, "javascript"))
      return false;
    const allowed_attribute* w = find_attribute(tag, attribute);
    if (!w) return false;
    switch (w->kind) {
      case STYLE: {
        if (!style_value_allowed(value)) return false;
        if (contains_no_case(value, "http") || contains_no_case(decoded, "http")) return false;
        value = filter_style_value(decoded);
        return !value.empty();
      }
      case PLAIN:
        if (contains_no_case(value, "http") || contains_no_case(decoded, "http")) return false;
        value = decoded;
        return true;
      case LINK: {
        // What the browser would follow: control bytes and blanks removed.
        std::string plain;
        for (char c : decoded)
          if (uint8_t(c) > 32 && c != 0x7F) plain += c;
        if (!link_scheme_allowed(plain)) return false;
        value = plain;
        return true;
      }
      case IMAGE_SOURCE: {
        if (contains_no_case(value, "http")) return false;
        uint64_t n = 0, new_n = 0;
        if (forum_image_number(value, n)) {
          if (!image_ || !image_(n, new_n)) return false;
          value = "/img/" + std::to_string(new_n) + ".jpg";
          return true;
        }
        return emoticon_icon(value);
      }
    }
    return false;
  }

  void opening_or_other() {
    if (pos_ >= in_.size()) {
      out_ += "&lt;";
      blank_ = false;
      return;
    }
    std::string name;
    if (read_name(name)) {
      const bool allowed = tag_allowed(name);
      std::string kept;
      std::string attribute, value;
      for (;;) {
        // A slash inside a tag separates attributes as a blank does.
        while (pos_ < in_.size() &&
               (uint8_t(in_[pos_]) <= 32 || (in_[pos_] == '/' && at(pos_ + 1) != '>')))
          pos_++;
        if (!read_name(attribute)) break;
        skip_blanks();
        if (at(pos_) == '=') {
          pos_++;
          skip_blanks();
          if (read_value(value) && allowed && check_attribute(value, attribute, name)) {
            kept += " " + attribute + "='";
            append_escaped_value(kept, value);
            kept += "'";
          }
        } else {
          value.clear();
          if (allowed && check_attribute(value, attribute, name)) kept += " " + attribute;
        }
      }
      const bool self_closing = skip_whole_tag();
      if (allowed) out_ += "<" + name + kept + (self_closing ? "/>" : ">");
      return;
    }
    const char c2 = in_[pos_++];
    if (c2 == '/') {
      if (read_name(name)) {
        if (tag_allowed(name)) out_ += "</" + name + ">";
        // The rest of a closing tag up to its '>' goes with it.
        (void)skip_whole_tag();
      } else {
        skip_blanks();
        if (at(pos_) == '>') pos_++;
      }
    } else if (c2 == '!') {
      std::string_view end = ">";
      if (continues_with("--")) {
        end = "-->";
        pos_ += 2;
      } else if (continues_with("[CDATA[")) {
        end = "]]>";
        pos_ += 7;
      }
      size_t found = in_.find(end, pos_);
      pos_ = found == std::string_view::npos ? in_.size() : found + end.size();
    } else {
      pos_--;
      out_ += "&lt;";
      blank_ = false;
    }
  }

  std::string_view in_;
  const forum_image_hook& image_;
  size_t pos_ = 0;
  std::string out_;
  bool blank_ = false;
};

}  // namespace

std::string decode_character_references(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size();) {
    if (v[i] != '&') {
      out += v[i++];
      continue;
    }
    size_t j = i + 1;
    if (j < v.size() && v[j] == '#') {
      j++;
      bool hex = j < v.size() && (v[j] == 'x' || v[j] == 'X');
      if (hex) j++;
      uint32_t n = 0;
      size_t digits = 0;
      while (j < v.size()) {
        char c = v[j];
        int d = c >= '0' && c <= '9' ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
        if (d < 0) break;
        if (n < 0x110000) n = n * (hex ? 16 : 10) + uint32_t(d);
        digits++;
        j++;
      }
      if (digits == 0) {
        out += v[i++];
        continue;
      }
      if (j < v.size() && v[j] == ';') j++;
      append_utf8(out, n);
      i = j;
      continue;
    }
    size_t k = j;
    while (k < v.size() && is_letter(v[k]) && k - j < 16) k++;
    std::string_view name = v.substr(j, k - j);
    bool done = false;
    for (const auto& r : named_references) {
      if (name == r.name) {
        if (k < v.size() && v[k] == ';') k++;
        append_utf8(out, r.code);
        i = k;
        done = true;
        break;
      }
    }
    if (!done) out += v[i++];
  }
  return out;
}

namespace {

// A link without control bytes or blanks: relative, or http, https, mailto.
bool link_scheme_allowed(std::string_view plain) {
  std::string clean;
  for (char c : plain) clean += lower(c);
  if (contains_no_case(clean, "javascript")) return false;
  size_t colon = clean.find(':');
  size_t stop = clean.find_first_of("/?#\\");
  if (colon == std::string::npos || (stop != std::string::npos && stop < colon)) return true;
  std::string_view scheme(clean.data(), colon);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace

bool link_target_allowed(std::string_view value) {
  // Browsers drop tabs and line ends anywhere in a URL and blanks and other
  // control bytes around it; here every control byte and blank goes.
  std::string plain;
  for (char c : decode_character_references(value))
    if (uint8_t(c) > 32 && c != 0x7F) plain += c;
  return link_scheme_allowed(plain);
}

bool style_value_allowed(std::string_view value) {
  std::string decoded = decode_character_references(value);
  std::string clean;
  for (size_t i = 0; i < decoded.size(); i++) {
    // CSS comments join what they separate.
    if (decoded[i] == '/' && i + 1 < decoded.size() && decoded[i + 1] == '*') {
      size_t end = decoded.find("*/", i + 2);
      if (end == std::string::npos) break;
      i = end + 1;
      continue;
    }
    if (uint8_t(decoded[i]) > 32) clean += lower(decoded[i]);
  }
  static const char* const refused[] = {"url(",     "image(",  "image-set(", "cross-fade(",
                                        "element(", "@import", "expression", "\\",
                                        "behavior", "binding", "src(",       "//"};
  for (const char* r : refused)
    if (clean.find(r) != std::string::npos) return false;
  return true;
}

namespace {

// Properties a message may style itself with: colours, fonts, text, boxes
// and their borders, and images' sizes and floats. Whatever moves an
// element out of the message's flow or paints it over the page (position
// other than static or relative, offsets, z-index, transforms, shadows) has
// no place here.
const char* const style_properties[] = {
    "color", "background", "background-color", "font", "font-family", "font-size",
    "font-style", "font-weight", "font-variant", "text-align", "text-decoration",
    "text-decoration-line", "text-decoration-color", "text-decoration-style", "text-indent",
    "text-transform", "letter-spacing", "word-spacing", "line-height", "vertical-align",
    "margin", "margin-top", "margin-right", "margin-bottom", "margin-left", "padding",
    "padding-top", "padding-right", "padding-bottom", "padding-left", "border", "border-top",
    "border-right", "border-bottom", "border-left", "border-color", "border-style",
    "border-width", "border-radius", "border-collapse", "width", "height", "max-width",
    "max-height", "float", "clear", "display", "list-style", "list-style-type",
    "list-style-position", "opacity", "direction", "position",
};

std::string trimmed_lower(std::string_view v) {
  size_t a = 0, b = v.size();
  while (a < b && uint8_t(v[a]) <= 32) a++;
  while (b > a && uint8_t(v[b - 1]) <= 32) b--;
  std::string out;
  for (size_t i = a; i < b; i++) out += lower(v[i]);
  return out;
}

// Lengths that cannot come out negative: no minus sign, no function
// (calc, min, var and the like), no infinity.
bool plain_non_negative(std::string_view value) {
  for (char c : value)
    if (c == '-' || c == '(' || c == ')') return false;
  return value.find("infinity") == std::string_view::npos;
}

bool declaration_stays_inside(std::string_view declaration) {
  const size_t colon = declaration.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string name = trimmed_lower(declaration.substr(0, colon));
  std::string value = trimmed_lower(declaration.substr(colon + 1));
  bool known = false;
  for (const char* p : style_properties) known = known || name == p;
  if (!known || value.empty()) return false;
  if (value.find("var(") != std::string::npos || value.find("env(") != std::string::npos ||
      value.find("attr(") != std::string::npos)
    return false;
  if (name == "position") {
    const size_t important = value.find('!');
    if (important != std::string::npos) value = trimmed_lower(value.substr(0, important));
    return value == "static" || value == "relative";
  }
  if (name.rfind("margin", 0) == 0 || name == "text-indent") return plain_non_negative(value);
  return true;
}

}  // namespace

std::string filter_style_value(std::string_view value) {
  // Comments go first: the browser reads the text this returns, not the
  // one that was checked.
  std::string clean;
  for (size_t i = 0; i < value.size(); i++) {
    if (value[i] == '/' && i + 1 < value.size() && value[i + 1] == '*') {
      size_t end = value.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    clean += value[i];
  }
  std::string out;
  bool all_kept = true;
  char quote = 0;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= clean.size(); i++) {
    const char c = i < clean.size() ? clean[i] : ';';
    if (quote) {
      if (c == quote) quote = 0;
      if (i < clean.size()) continue;
    } else if (c == '"' || c == '\'') {
      quote = c;
      continue;
    } else if (c == '(') {
      depth++;
      continue;
    } else if (c == ')') {
      if (depth > 0) depth--;
      continue;
    }
    if (c != ';' || (depth > 0 && i < clean.size())) continue;
    std::string_view declaration(clean.data() + start, i - start);
    start = i + 1;
    if (trimmed_lower(declaration).empty()) continue;
    if (!declaration_stays_inside(declaration)) {
      all_kept = false;
      continue;
    }
    if (!out.empty()) out += ';';
    out += declaration;
  }
  if (quote || depth > 0) return "";
  return all_kept ? clean : out;
}

std::string filter_posted_html(std::string_view text, const forum_image_hook& image) {
  return html_filter(text, image).run();
}
