// What a run of a script needs from the server around the script machine:
// the world services its built-ins call, the saved-run store over the
// container store, and the stop of a script whose stored state is unusable.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "script/machine.h"

// The services record handed to every run (timers and the script clock,
// the avatars' sessions).
const script_world_services& script_world();

// Saved parts of runs as data containers (type 6) under the machine's
// signatures.
class container_saved_run_store : public script_saved_run_store {
 public:
  int store_part(const uint8_t signature[16], std::span<const uint8_t> bytes) override;
  int fetch_part(const uint8_t signature[16], std::vector<uint8_t>& bytes) override;
  // The copies a fetch left take the stamps of the releases that follow it.
  void after_releases();

 private:
  bool fetched_work_ = false, fetched_parameters_ = false;
  uint8_t work_[16] = {}, parameters_[16] = {};
};
// Drops the copies of the saved work and parameter parts (a new database).
void forget_saved_run_copies();

// The shared image runs with one script's globals: they are swapped in for
// the life of the guard and back out at its end.
class script_globals_in_use {
 public:
  script_globals_in_use(loaded_script& script, std::vector<uint8_t>& globals)
      : script_(script), globals_(globals) {
    std::swap(script_.globals, globals_);
  }
  ~script_globals_in_use() { std::swap(script_.globals, globals_); }
  script_globals_in_use(const script_globals_in_use&) = delete;
  script_globals_in_use& operator=(const script_globals_in_use&) = delete;

 private:
  loaded_script& script_;
  std::vector<uint8_t>& globals_;
};

// Stops one script (state 3) whose image or saved state cannot be used;
// the server and every other script go on.
void stop_script_after_fault(const uint8_t script_id[8], const char* why);
