#include "core/self_update.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/format.h"
#include "core/message_box.h"
#include "core/os_services.h"
#include "platform/files.h"
#include "platform/program_path.h"

extern char** environ;

namespace {

constexpr char predecessor_variable[] = "KEROVA_PREDECESSOR_PID";
constexpr size_t command_line_max = 584;
// A predecessor that has not ended after this long is not waited for.
constexpr int predecessor_wait_limit_ms = 120000;

void default_pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void (*pause_for)(int) = default_pause;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Ended, or a zombie that its parent has not collected yet.
bool process_has_ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/stat", int(pid));
  std::ifstream stat(name);
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) return true;
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The pid our starter handed us, taken out of the environment so that it
// does not pass on to processes we start for other reasons.
pid_t take_predecessor() {
  const char* text = std::getenv(predecessor_variable);
  pid_t pid = 0;
  if (text) pid = pid_t(std::atoi(text));
  ::unsetenv(predecessor_variable);
  return pid > 1 && pid != ::getpid() ? pid : 0;
}

void wait_for_predecessor(pid_t pid) {
  if (pid == 0) return;
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(predecessor_wait_limit_ms);
  while (!process_has_ended(pid) && std::chrono::steady_clock::now() < until) pause_for(50);
}

}  // namespace

std::string new_version_name(std::string_view path) {
  return std::string(path) + std::string(new_version_suffix);
}

bool is_new_version_name(std::string_view path) {
  if (path.size() <= new_version_suffix.size()) return false;
  std::string_view tail = path.substr(path.size() - new_version_suffix.size());
  for (size_t i = 0; i < tail.size(); i++)
    if (lower(tail[i]) != lower(new_version_suffix[i])) return false;
  return true;
}

int start_process(const std::string& program, const std::string& arguments) {
  std::string line = program.find(' ') != std::string::npos ? "\"" + program + "\"" : program;
  if (!arguments.empty()) line += " " + arguments;
  if (line.size() > command_line_max) return -E2BIG;
  std::vector<std::string> words = {program};
  for (size_t at = 0; at < arguments.size();) {
    size_t end = arguments.find(' ', at);
    if (end == std::string::npos) end = arguments.size();
    if (end > at) words.push_back(arguments.substr(at, end - at));
    at = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string mark = std::string(predecessor_variable) + "=" + std::to_string(::getpid());
  std::vector<char*> envp;
  for (char** e = environ; e && *e; e++)
    if (std::strncmp(*e, predecessor_variable, sizeof predecessor_variable - 1) != 0 ||
        (*e)[sizeof predecessor_variable - 1] != '=')
      envp.push_back(*e);
  envp.push_back(const_cast<char*>(mark.c_str()));
  envp.push_back(nullptr);
  // The child inherits none of our descriptors beyond the standard three:
  // above all not the socket of the port it is going to take.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  int r = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? 0 : -r;
}

bool program_self_update() {
  const std::string path = get_program_path();
  const pid_t predecessor = take_predecessor();
  if (is_new_version_name(path)) {
    const std::string old = path.substr(0, path.size() - new_version_suffix.size());
    wait_for_predecessor(predecessor);
    while (file_exists_with_retry(old)) {
      pause_for(500);
      (void)file_delete(old);
    }
    std::vector<uint8_t> bytes = read_file_with_retry(own_program_file_name());
    write_file_with_retry(old, bytes);
    fatal_check(::chmod(old.c_str(), 0755) == 0, "program_self_update(): chmod");
    fatal_check(start_process(old, "") == 0, "program_self_update(): start_process");
    std::exit(0);
  }
  const std::string fresh = new_version_name(path);
  wait_for_predecessor(predecessor);
  bool rounds = false;
  while (file_exists(fresh)) {
    rounds = true;
    pause_for(500);
    (void)file_delete(fresh);
  }
  return rounds;
}

void show_start_error(int error, const std::string& path) {
  static const char* const texts[3] = {
      ("erreur 0x%x lors du d\xc3\xa9marrage de %s\n\nVotre antivirus a probablement "
       "effac\xc3\xa9 Kerova !"),
      "error 0x%x while starting %s\n\nYour antivirus has probably deleted Kerova !",
      "Fehler 0x%x beim starten von %s\n\nIhr Antivirus hat vermutlich Kerova gel\xc3\xb6scht !"};
  const int language = interface_language >= 0 && interface_language <= 2 ? interface_language : 1;
  char text[1024];
  std::snprintf(text, sizeof text, texts[language], unsigned(error), path.c_str());
  show_message_box("Kerova", text);
}

void set_self_update_pause_for_tests(void (*pause)(int milliseconds)) {
  pause_for = pause ? pause : default_pause;
}
