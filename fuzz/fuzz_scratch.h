// What the fuzz targets that run in a scratch folder of their own share.
// They change directory at start, so the paths libFuzzer was given (corpus
// folders, crash files, dictionaries) are made absolute first, from the
// directory the run started in; and the scratch folder goes when the run
// ends (libFuzzer leaves through exit, so an atexit handler sees it).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fuzz_scratch {

inline std::string absolute_from(const std::string& start, std::string_view path) {
  if (path.empty() || path.front() == '/') return std::string(path);
  return start + "/" + std::string(path);
}

// Rewrites the argument list libFuzzer is about to parse: every corpus
// argument and path flag absolute, and crash files written where the run
// started unless -artifact_prefix says otherwise.
inline void make_paths_absolute(int* argc, char*** argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) std::abort();
  const std::string start = here;
  static constexpr std::string_view path_flags[] = {
      "-artifact_prefix=",   "-exact_artifact_path=", "-dict=",
      "-features_dir=",      "-merge_control_file=",  "-data_flow_trace=",
      "-mutation_graph_file=", "-stop_file="};
  bool artifact_prefix = false;
  texts.clear();
  for (int i = 0; i < *argc; ++i) {
    std::string_view a = (*argv)[i];
    std::string out(a);
    if (i > 0 && !a.empty() && a.front() != '-') {
      out = absolute_from(start, a);
    } else {
      for (std::string_view flag : path_flags) {
        if (a.substr(0, flag.size()) != flag) continue;
        std::string_view value = a.substr(flag.size());
        // A prefix of "" or "./" means the starting folder as well.
        out = std::string(flag) + (value.empty() ? start + "/" : absolute_from(start, value));
        if (flag == "-artifact_prefix=") artifact_prefix = true;
      }
    }
    texts.push_back(out);
  }
  if (!artifact_prefix) texts.insert(texts.begin() + 1, "-artifact_prefix=" + start + "/");
  pointers.clear();
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  *argc = int(texts.size());
  *argv = pointers.data();
}

// Makes a fresh folder from a mkdtemp pattern, removed at exit; aborts
// when it cannot be made.
inline std::string make_folder_removed_at_exit(std::string pattern) {
  static std::vector<std::string> folders;
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  if (folders.empty())
    std::atexit([] {
      for (const std::string& f : folders) {
        std::error_code ignored;
        std::filesystem::remove_all(f, ignored);
      }
    });
  folders.push_back(pattern);
  return pattern;
}

}  // namespace fuzz_scratch
