#include "platform/registry.h"

#include "platform/files.h"
#include "platform/xdg_dirs.h"

namespace {

// Largest value read back; the stored values are a few bytes.
constexpr int64_t MAX_VALUE_SIZE = 1 << 20;

bool equal_ascii_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool safe_component(std::string_view c) {
  return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos &&
         c.find('\0') == std::string_view::npos;
}

// The key path's folder below $XDG_CONFIG_HOME/kerova, "" for Software\Kerova; false when unusable.
bool key_folder(std::string_view key_path, std::string& folder) {
  std::vector<std::string_view> parts;
  while (!key_path.empty()) {
    size_t cut = key_path.find('\\');
    std::string_view part = key_path.substr(0, cut);
    if (!part.empty()) parts.push_back(part);  // doubled or outer separators mean nothing
    if (cut == std::string_view::npos) break;
    key_path.remove_prefix(cut + 1);
  }
  size_t first = 0;
  if (parts.size() >= 2 && equal_ascii_blind(parts[0], "Software") &&
      equal_ascii_blind(parts[1], "Kerova"))
    first = 2;
  folder.clear();
  for (size_t i = first; i < parts.size(); ++i) {
    if (!safe_component(parts[i])) return false;
    folder += '/';
    folder += parts[i];
  }
  return true;
}

}  // namespace

std::string registry_value_file(std::string_view key_path, std::string_view value_name) {
  std::string base = xdg_config_home();
  std::string folder;
  if (base.empty() || !key_folder(key_path, folder)) return {};
  // The default value of a key has no name; '@' cannot start a value name we use.
  std::string name = value_name.empty() ? std::string("@") : std::string(value_name);
  if (!safe_component(name)) return {};
  return base + "/kerova" + folder + "/" + name;
}

int registry_store_value(std::string_view key_path, std::string_view value_name,
                         std::span<const uint8_t> data) {
  std::string file = registry_value_file(key_path, value_name);
  if (file.empty()) return FILE_INVALID_NAME;
  if (int rc = file_create_directories(file.substr(0, file.rfind('/')), 0700); rc < 0) return rc;
  return file_write_replace(file, data, 0600);
}

int registry_load_value(std::string_view key_path, std::string_view value_name,
                        std::vector<uint8_t>& out) {
  out.clear();
  std::string file = registry_value_file(key_path, value_name);
  if (file.empty()) return FILE_INVALID_NAME;
  os_file f;
  if (int rc = file_open(file, FILE_READ, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS,
                         file_disposition::open_existing, f);
      rc < 0)
    return rc;
  int64_t size = file_size(f);
  if (size < 0) return static_cast<int>(size);
  if (size > MAX_VALUE_SIZE) return FILE_ERROR;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  int64_t got = file_read(f, bytes);
  if (got < 0) return static_cast<int>(got);
  bytes.resize(static_cast<size_t>(got));
  out = std::move(bytes);
  return static_cast<int>(got);
}
