#include "platform/desktop_entry.h"

#include <cstdint>
#include <vector>

#include "platform/files.h"
#include "platform/xdg_dirs.h"

namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    size_t extra;
    uint32_t cp, least;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
      least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
      least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
      least = 0x10000;
    } else
      return false;
    if (s.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t d = static_cast<uint8_t>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

int write_text(const std::string& name, const std::string& text, unsigned mode) {
  return file_write_replace(name, {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                            mode);
}

}  // namespace

std::string desktop_exec_argument(std::string_view path) {
  if (path.empty() || !valid_utf8(path)) return {};
  // Quoting rule first: inside double quotes, " ` $ and \ take a backslash;
  // a literal % is %% for the field codes.
  std::string quoted = "\"";
  for (char c : path) {
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) return {};  // not representable in an Exec key
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // Then the string-value escape, which the reader undoes before unquoting.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string mimeapps_with_default(std::string_view text, std::string_view mime,
                                  std::string_view desktop_file) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  std::string entry = std::string(mime) + "=" + std::string(desktop_file);
  std::string out;
  bool in_section = false, seen_section = false, written = false;
  size_t section_end = std::string::npos;  // where to add the entry if the section lacks it
  for (std::string_view line : lines) {
    std::string_view t = trim(line);
    if (!t.empty() && t.front() == '[') {
      if (in_section && !written) {
        out.insert(section_end, entry + "\n");
        written = true;
      }
      in_section = t == "[Default Applications]";
      if (in_section) seen_section = true;
      out.append(line);
      out += '\n';
      if (in_section) section_end = out.size();
      continue;
    }
    if (in_section) {
      size_t eq = t.find('=');
      if (eq != std::string_view::npos && trim(t.substr(0, eq)) == mime) {
        if (!written) out += entry + "\n";
        written = true;  // a second line of the same key would override ours: drop it
        section_end = out.size();
        continue;
      }
    }
    out.append(line);
    out += '\n';
    if (in_section && !t.empty()) section_end = out.size();
  }
  if (in_section && !written) {
    out.insert(section_end, entry + "\n");
    written = true;
  }
  if (!seen_section) {
    if (!out.empty() && out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") != 0) out += '\n';
    out += "[Default Applications]\n" + entry + "\n";
  }
  return out;
}

int register_scheme_handler(std::string_view scheme, std::string_view desktop_file,
                            std::string_view name, std::string_view program_path) {
  std::string exec = desktop_exec_argument(program_path);
  if (exec.empty()) return FILE_INVALID_NAME;
  std::string data = xdg_data_home(), config = xdg_config_home();
  if (data.empty() || config.empty()) return FILE_PATH_NOT_FOUND;
  std::string mime = "x-scheme-handler/" + std::string(scheme);

  std::string apps = data + "/applications";
  if (int rc = file_create_directories(apps, 0755); rc < 0) return rc;
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                      "\nExec=" + exec + " %u\nMimeType=" + mime +
                      ";\nNoDisplay=true\nTerminal=false\n";
  if (int rc = write_text(apps + "/" + std::string(desktop_file), entry, 0644); rc < 0) return rc;

  if (int rc = file_create_directories(config, 0700); rc < 0) return rc;
  std::string list = config + "/mimeapps.list";
  std::string old;
  {
    os_file f;
    int rc = file_open_read(list, f);
    if (rc == 0) {
      int64_t size = file_size(f);
      if (size < 0 || size > (16 << 20)) return FILE_ERROR;
      old.resize(static_cast<size_t>(size));
      if (file_read(f, {reinterpret_cast<uint8_t*>(old.data()), old.size()}) != size)
        return FILE_ERROR;
    } else if (rc != FILE_NOT_FOUND) {
      return rc;
    }
  }
  return write_text(list, mimeapps_with_default(old, mime, desktop_file), 0644);
}
