// Process entry and role choice.
//
// On Linux the system hands main() its arguments already split, so the
// entry copies argv into the process-lifetime argument vector as it is;
// split_command_line serves text that arrives as one command line.
#include "app/entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/message_box.h"
#include "net/crypto/signed_exe.h"
#include "platform/program_path.h"

namespace {

bool is_separator(char c) { return static_cast<unsigned char>(c) <= 32; }

// Builds the views only once the text is complete, so none can dangle.
void finish_arguments(const std::vector<size_t>& bounds, argument_vector& out) {
  out.arguments.clear();
  for (size_t i = 0; i + 1 < bounds.size(); i += 2)
    out.arguments.emplace_back(out.text.data() + bounds[i], bounds[i + 1] - bounds[i]);
}

bool read_whole_file(const char* name, std::vector<uint8_t>& out) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(size_t(st.st_size));
  uint8_t buffer[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  close(fd);
  return ok;
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && lower(text[i + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace

void split_command_line(std::string_view line, argument_vector& out) {
  while (!line.empty() && is_separator(line.back())) line.remove_suffix(1);
  out.text.clear();
  out.text.reserve(line.size());
  std::vector<size_t> bounds;  // begin and end offsets into out.text
  bool in_argument = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (!quoted && is_separator(c)) {
      if (in_argument) bounds.push_back(out.text.size());
      in_argument = false;
      continue;
    }
    if (!in_argument) {
      bounds.push_back(out.text.size());
      in_argument = true;
    }
    if (c != '"') {
      out.text += c;
      continue;
    }
    bool next_is_quote = i + 1 < line.size() && line[i + 1] == '"';
    if (!quoted) {
      if (next_is_quote) {
        out.text += '"';  // opened and closed at once: one literal quote
        ++i;
      } else {
        quoted = true;
      }
    } else if (next_is_quote) {
      ++i;  // closed and reopened: nothing literal
    } else {
      quoted = false;
    }
  }
  if (in_argument) bounds.push_back(out.text.size());
  finish_arguments(bounds, out);
}

void copy_arguments(int argc, const char* const* argv, argument_vector& out) {
  out.text.clear();
  std::vector<size_t> bounds;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i] ? argv[i] : "";
    bounds.push_back(out.text.size());
    out.text += a;
    bounds.push_back(out.text.size());
  }
  finish_arguments(bounds, out);
}

bool verify_executable_file(const char* file_name) {
  std::vector<uint8_t> bytes;
  if (!read_whole_file(file_name, bytes)) return false;
  return executable_authentication_successful(bytes, EXECUTABLE_SIGNATURE_MARKER);
}

bool verify_own_executable() { return verify_executable_file(own_program_file_name()); }

void startup_self_check() {
  if (verify_own_executable()) return;
  show_message_box("Checksum Error", "This exe is corrupt, please download again");
  exit_start_failed();
}

uint8_t role_from_program_path(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  std::string_view base = (cut != std::string_view::npos && cut >= 1) ? path.substr(cut) : path;
  if (contains_ignoring_case(base, "server")) return PROCESS_ROLE_SERVER;
  if (contains_ignoring_case(base, "chat")) return PROCESS_ROLE_CHAT_CLIENT;
  return PROCESS_ROLE_CLIENT;
}

void choose_role() { process_role = role_from_program_path(get_program_path()); }
