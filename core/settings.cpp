// The settings reader: a process-wide cache of parsed files under one lock.
#include "core/settings.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/format.h"
#include "core/text_compare.h"
#include "core/text_file.h"

namespace {

constexpr size_t max_line = 4097;  // longer lines are cut into pieces of this size

char fold_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

struct ascii_less {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      unsigned char x = static_cast<unsigned char>(fold_ascii(a[i]));
      unsigned char y = static_cast<unsigned char>(fold_ascii(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

struct settings_entry {
  std::string key;
  std::string value;
};

struct settings_section {
  std::string name;
  std::vector<settings_entry> entries;
  std::map<std::string, size_t, ascii_less> index;  // first entry of each key
};

struct parsed_settings_file {
  std::string name;
  int status = 0;  // 0 read, -1 did not open
  std::vector<settings_section> sections;
  std::map<std::string, size_t, ascii_less> index;  // first section of each name
};

std::mutex settings_lock;  // the cache, every parse and every lookup
std::map<std::string, std::unique_ptr<parsed_settings_file>, ascii_less> settings_cache;

bool is_blank(char c) { return static_cast<unsigned char>(c) < 33; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// One line, its line feed already dropped.
void parse_line(parsed_settings_file& file, std::string_view raw, int& current) {
  std::string line;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '#' || c == ';') {
      if (i + 1 < raw.size() && raw[i + 1] == c) {
        line += c;
        ++i;
        continue;
      }
      break;  // a comment runs to the end of the line
    }
    line += c;
  }
  std::string_view text = line;
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return;
  size_t mark = text.find_first_of("[=");
  if (mark == std::string_view::npos) return;
  if (text[mark] == '[') {
    for (size_t i = 0; i < mark; ++i)
      if (!is_blank(text[i])) return;  // a header must start with its bracket
    std::string_view name = text.substr(mark + 1);
    name = trim(name.substr(0, name.find(']')));
    if (name.empty()) return;
    file.sections.push_back(settings_section{std::string(name), {}, {}});
    file.index.emplace(std::string(name), file.sections.size() - 1);
    current = static_cast<int>(file.sections.size() - 1);
    return;
  }
  std::string_view key = trim(text.substr(0, mark));
  if (key.empty() || current < 0) return;
  settings_section& section = file.sections[current];
  section.entries.push_back(
      settings_entry{std::string(key), std::string(trim(text.substr(mark + 1)))});
  section.index.emplace(std::string(key), section.entries.size() - 1);
}

void parse_file(parsed_settings_file& file) {
  auto reader = std::make_unique<text_file>();
  if (text_file_open(*reader, make_wide_string(file.name)) < 0) {
    file.status = -1;
    return;
  }
  std::string line;
  line.reserve(max_line);
  int current = -1;
  char16_t c;
  // A piece that no line feed ends at the end of the file is not used.
  while (text_file_get_char(*reader, c) == 0) {
    line += c > 0xFF ? '?' : static_cast<char>(c);
    if (c == u'\n' || line.size() == max_line) {
      if (line.back() == '\n') line.pop_back();
      parse_line(file, line, current);
      line.clear();
    }
  }
  (void)text_file_close(*reader);  // only read: a failed close loses nothing
}

// Under the lock: the cached record, parsing the file on its first use.
parsed_settings_file& ini_parse_file(std::string_view name) {
  auto found = settings_cache.find(name);
  if (found != settings_cache.end()) return *found->second;
  auto file = std::make_unique<parsed_settings_file>();
  file->name = std::string(name);
  parse_file(*file);
  return *settings_cache.emplace(std::string(name), std::move(file)).first->second;
}

// Zero-fills out and copies text, cut to the buffer.
bool copy_value(std::string_view text, std::span<char> out, size_t* length_out) {
  if (!out.empty()) std::memset(out.data(), 0, out.size());
  size_t n = text.size() < out.size() ? text.size() : out.size();
  if (n > 0) std::memcpy(out.data(), text.data(), n);
  if (length_out) *length_out = n;
  return n == text.size();
}

const settings_section* find_section(const parsed_settings_file& file, std::string_view section) {
  auto found = file.index.find(section);
  return found == file.index.end() ? nullptr : &file.sections[found->second];
}

}  // namespace

int ini_read_value(std::string_view file, std::string_view section, std::string_view key,
                   std::span<char> out, std::string_view default_value, size_t* length_out) {
  std::lock_guard<std::mutex> hold(settings_lock);
  const parsed_settings_file& parsed = ini_parse_file(file);
  int result = 0;
  std::string_view value = default_value;
  const settings_section* s = nullptr;
  if (parsed.status != 0) {
    result = SETTINGS_NO_FILE;
  } else if ((s = find_section(parsed, section)) == nullptr) {
    result = SETTINGS_NO_SECTION;
  } else if (auto found = s->index.find(key); found == s->index.end()) {
    result = SETTINGS_NO_KEY;
  } else {
    value = s->entries[found->second].value;
  }
  bool whole = copy_value(value, out, length_out);
  return result == 0 && !whole ? SETTINGS_VALUE_CUT : result;
}

int ini_read_entry(std::string_view file, std::string_view section, int n, std::span<char> out,
                   size_t* length_out) {
  std::lock_guard<std::mutex> hold(settings_lock);
  copy_value({}, out, length_out);
  const parsed_settings_file& parsed = ini_parse_file(file);
  if (parsed.status != 0) return SETTINGS_NO_FILE;
  const settings_section* s = find_section(parsed, section);
  if (s == nullptr) return SETTINGS_NO_SECTION;
  if (n < 0 || static_cast<size_t>(n) >= s->entries.size()) return SETTINGS_NO_ENTRY;
  return copy_value(s->entries[n].value, out, length_out) ? 0 : SETTINGS_VALUE_CUT;
}

int ini_read_nth_value(std::string_view file, std::string_view key, int n, std::span<char> out,
                       size_t* length_out) {
  std::lock_guard<std::mutex> hold(settings_lock);
  copy_value({}, out, length_out);
  const parsed_settings_file& parsed = ini_parse_file(file);
  if (parsed.status != 0) return SETTINGS_NO_FILE;
  int seen = 0;
  for (const settings_section& s : parsed.sections) {
    for (const settings_entry& e : s.entries) {
      if (ascii_less{}(e.key, key) || ascii_less{}(key, e.key)) continue;
      if (seen++ == n) return copy_value(e.value, out, length_out) ? 0 : SETTINGS_VALUE_CUT;
    }
  }
  return SETTINGS_NO_KEY;
}

void drop_settings_cache() {
  std::lock_guard<std::mutex> hold(settings_lock);
  settings_cache.clear();
}

std::string numbered_settings_key(const settings_key& base, int n) {
  if (n == 1) return base.key;
  return format_string("%s_%d", base.key, n);
}

static int read_into(std::string_view file, const settings_key& key, std::string_view key_name,
                     std::string& value) {
  value.clear();
  if (key.key == nullptr) return SETTINGS_NO_KEY;  // a section read by entry number
  std::vector<char> buffer(key.buffer_size);
  size_t length = 0;
  int r = ini_read_value(file, key.section, key_name, buffer, key.default_value, &length);
  value.assign(buffer.data(), length);
  return r;
}

static int read_into(const settings_key& key, std::string_view key_name, std::string& value) {
  return read_into(key.file, key, key_name, value);
}

int read_setting(const settings_key& key, std::string& value) {
  return read_into(key, key.key, value);
}

int read_setting_in_file(std::string_view file, const settings_key& key, std::string& value) {
  return read_into(file, key, key.key, value);
}

int read_numbered_setting(const settings_key& base, int n, std::string& value) {
  if (base.key == nullptr) return read_into(base, {}, value);
  return read_into(base, numbered_settings_key(base, n), value);
}
