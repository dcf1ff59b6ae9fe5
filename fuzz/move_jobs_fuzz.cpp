// Any bytes through move validation, as a script's end_move would hand
// them over: the result is 0, -1 or -99, a refusal by an area leaves a
// message, and an accepted buffer's summary keeps its own rules.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "script/move_jobs.h"

namespace {

// Areas whose x is odd need a rank, areas whose y is 7 are full.
struct fuzz_areas : move_area_rules {
  void object_area(uint8_t& x, uint8_t& y) override { x = y = 10; }
  void area_domain(uint8_t x, uint8_t, uint32_t& domain, bool& reserved) override {
    domain = x & 1 ? 3 : 0;
    reserved = false;
  }
  int owner_rank(uint32_t) override { return 0; }
  bool area_has_room(uint8_t, uint8_t y) override { return y != 7; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  script_run_context context;
  move_summary summary;
  uint8_t target[move_target_state_size] = {};
  target[0] = target[1] = 10;
  std::vector<crossed_area_entry> crossed;
  fuzz_areas areas;
  // The first byte chooses whether rights are checked; a version 2 header
  // is put in front so that the jobs are reached.
  std::vector<uint8_t> buffer(32, 0);
  buffer[0] = 2;
  buffer.insert(buffer.end(), data + 1, data + size);
  int r = validate_move_jobs(buffer, summary, target, crossed, areas, data[0] & 1, context);
  if (r != 0 && r != -1 && r != move_rule_broken) std::abort();
  if (r == -1 && context.error_text[0] == 0) std::abort();
  if (r == 0) {
    if (crossed.empty() || summary.longest_duration > 2147483647u) std::abort();
    if (summary.any_repeating && summary.longest_duration < 16) std::abort();
    if (summary.sync && summary.sync_phase >= summary.first_duration) std::abort();
  }
  return 0;
}
