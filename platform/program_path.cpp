#include "platform/program_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex path_lock;  // guards program_path; a leaf lock
std::string program_path;

std::string current_folder() {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return buf.c_str();
    if (errno != ERANGE || buf.size() > (1u << 20)) return "/";
    buf.resize(buf.size() * 2);
  }
}

std::string kernel_program_name() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Joins a relative name to the current folder, dropping "./" steps.
std::string make_absolute(std::string name) {
  if (!name.empty() && name[0] == '/') return name;
  while (name.compare(0, 2, "./") == 0) name.erase(0, 2);
  std::string folder = current_folder();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + name;
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// What a shell would have run for a bare program name.
std::string search_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest = path;
  while (true) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return make_absolute(candidate);
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

void set_program_path(const char* argv0) {
  std::string path;
  if (argv0 && *argv0) {
    std::string name = argv0;
    path = name.find('/') != std::string::npos ? make_absolute(name) : search_path(name);
  }
  if (path.empty()) path = kernel_program_name();
  std::lock_guard<std::mutex> guard(path_lock);
  program_path = path;
}

std::string get_program_path() {
  {
    std::lock_guard<std::mutex> guard(path_lock);
    if (!program_path.empty()) return program_path;
  }
  return kernel_program_name();
}

const char* own_program_file_name() { return "/proc/self/exe"; }
