// Random images through load_pcode_image and the interpreter. The first
// input byte picks the form: a whole stored image as given (the loader must
// refuse it cleanly or run it), or the rest of the input as pcode inside a
// well-formed header, so that the interpreter meets every opcode with
// random operands and stacks. A run is bounded by its time slices: at most
// a few slices per input, never a crash, never a hang.
//
// Where the run calls no built-in (whose results may differ from run to
// run) other than the float ones the verified loop runs in line, the same
// image also runs with an empty plan, on a copy of the shared segments: the
// checked loop is the oracle for the verified one, and every slice must end
// with the same result and the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "script/builtin_math.h"
#include "script/chess_games.h"
#include "script/machine.h"

namespace {

uint32_t round16(uint32_t x) { return (x + 15) / 16 * 16; }

std::vector<uint8_t> wrap_code(const uint8_t* code, size_t size, uint8_t ints, uint8_t calls,
                               uint8_t addresses) {
  size = std::min<size_t>(size, 60000);
  uint32_t image_size = round16(uint32_t(52 + size + 1));
  std::vector<uint8_t> image(image_size, 0);
  uint32_t int_offset = 16, call_offset = int_offset + round16(4u * ints);
  uint32_t work = call_offset + round16(4u * calls);
  uint32_t words[12] = {1,          image_size,  64, work, round16(4u * addresses),
                        int_offset, call_offset, 0,  ints, calls,
                        addresses,  30};
  for (int i = 0; i < 12; ++i) store_u32(image.data() + 4 * i, words[i]);
  uint32_t code_start = 48 + 60;
  if (code_start >= image_size) image.resize(image_size = round16(code_start + 1));
  store_u32(image.data() + 4, image_size);
  for (int e = 0; e < 30; ++e) {
    image[48 + 2 * e] = uint8_t(code_start);
    image[49 + 2 * e] = uint8_t(code_start >> 8);
  }
  std::memcpy(image.data() + code_start, code, std::min<size_t>(size, image_size - code_start));
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  static script_shared_segments shared;
  script_run_context context;
  context.object_id = data[1] & 1 ? 0x80000001u : 5;
  context.event_number = data[2] % 32;
  size_t event_bytes = std::min<size_t>(data[3], size - 8);
  std::memcpy(context.event_data.data(), data + 8, event_bytes);
  context.event_length = uint32_t(event_bytes);
  std::vector<uint8_t> image;
  if (data[0] & 1) {
    image.assign(data + 8 + event_bytes, data + size);
  } else {
    image =
        wrap_code(data + 8 + event_bytes, size - 8 - event_bytes, data[4], data[5] % 64, data[6]);
  }
  loaded_script script;
  if (load_pcode_image(image, script, nullptr) != 0) return 0;
  bool compare = true;
  for (size_t p = 0; p < script.image.size() && compare; ++p) {
    compare = script.plan.run_bounds[p] == pcode_run_unverified || script.image[p] < 99 ||
              pcode_inline_builtin(script.image[p]);
  }
  static script_shared_segments oracle_shared;
  loaded_script oracle;
  script_run_context oracle_context = context;
  if (compare) {
    oracle = script;
    oracle.plan = pcode_plan{};
    oracle_shared.work = shared.work;
    oracle_shared.parameters = shared.parameters;
  }
  int started = start_script_event(script, shared, context);
  if (started <= 0) return 0;
  if (compare && start_script_event(oracle, oracle_shared, oracle_context) != started)
    __builtin_trap();
  for (int slice = 0; slice < 4; ++slice) {
    clear_run_flags(context);
    int r = interpret_pcode(script, shared, context);
    if (r < 0 || r > E_NO_ACCESS_RIGHTS) __builtin_trap();
    if (compare) {
      clear_run_flags(oracle_context);
      if (interpret_pcode(oracle, oracle_shared, oracle_context) != r) __builtin_trap();
      // A run stopped by an internal error leaves its script dead; the
      // verified loop may have stored an element of its last run before the
      // failing check, so only live runs must leave the same bytes.
      if (r != E_INTERN_ERROR &&
          (oracle_shared.work != shared.work || oracle_shared.parameters != shared.parameters ||
           oracle.globals != script.globals))
        __builtin_trap();
    }
    if (r != E_TIME_SLICE_EXHAUSTED && r != E_WAITING_FOR_CLOTHES) break;
  }
  // A chess game outlives its run (the object keeps it); each input starts
  // without one, and a search it started ends with it.
  remove_chess_game(context.object_id);
  wait_for_chess_searches();
  return 0;
}
