// The script machine: loads a compiled pcode image into a running-script
// record, starts one event of it, runs its pcode in time slices and keeps
// what a suspended run needs to go on later.
//
// Memory of a run: segment 0 the image, 1 the script's globals, 2 the shared
// work segment, 3 the shared parameter segment. The two shared segments are
// one pair for the whole server: a run owns them only while it runs, and a
// suspended run keeps its copy in saved parts (script_saved_run_store).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "script/pcode_image.h"
#include "script/pcode_verifier.h"

// The world's records and sessions, given by the layer above the machine.
class script_world_port;

// Result codes of a run (script_runtime_error).
enum script_runtime_error : int {
  SCRIPT_SUCCESS = 0,
  E_ARRAY_INDEX_OUT_OF_RANGE = 1,
  E_DIVISION_BY_ZERO = 2,
  E_ASSERT_FAILED = 3,
  E_ABORT_FAILED = 4,
  E_STRING_TOO_LONG = 5,
  E_BAD_ARGUMENT = 6,
  E_OVERFLOW = 7,
  E_MISSING_END_MOVE = 8,
  E_BAD_SEQUENCE = 9,
  E_ONLY_IN_EVENT_TOUCH = 10,
  E_ONLY_IN_EVENT_CLICK_AVATAR = 11,
  E_ONLY_IN_EVENT_COLLISION = 12,
  E_NOT_ALLOWED_IN_THIS_EVENT = 13,
  E_ALLOWED_ONLY_FOR_WORN_OBJECT = 14,
  E_TIME_SLICE_EXHAUSTED = 15,
  E_INTERN_ERROR = 16,
  E_WAITING_FOR_CLOTHES = 17,
  E_NO_ACCESS_RIGHTS = 18,
};

constexpr uint32_t work_segment_size = 0x1009A4;
constexpr uint32_t parameter_segment_size = 65536;
constexpr uint32_t event_key_offset = 0x100000;
constexpr uint32_t event_parameter_offset = 0x100010;
constexpr uint32_t sitter_cursor_offset = 0x1009A0;
constexpr uint32_t event_data_limit = 2464;
constexpr uint32_t builtin_error_text_size = 120;
constexpr uint32_t script_string_limit = 1024;
// Pcode bytes run in a straight line between taken transfers, summed over a
// run; a transfer that brings the sum above this ends the slice.
constexpr int64_t time_slice_bytes = 4000;
constexpr uint32_t attachment_id_first = 0x80000000u;

constexpr uint32_t make_script_address(uint32_t segment, uint32_t offset) {
  return segment << 24 | offset;
}

struct script_run_context;

// What the built-ins ask of the server world. The server fills this in; a
// machine without a world (tests, tools) leaves the pointers empty and the
// built-ins that need them stop with E_INTERN_ERROR.
struct script_world_services {
  void* user = nullptr;
  uint32_t udp_port = 0;
  uint8_t kerova_id[8] = {};
  // The script clock in 100-ns units.
  int64_t (*script_clock_now)(void* user) = nullptr;
  // Inserts or re-times timer nr of the script; 0 or a negative code.
  int (*set_timer)(void* user, const uint8_t script_id[8], uint32_t nr, int64_t timeout) = nullptr;
  // Session number of the logged-in avatar with this key, or -1.
  int (*find_avatar_session)(void* user, const uint8_t key[16]) = nullptr;
  // The 16-byte owner key of the running script's object.
  void (*current_object_owner)(void* user, uint8_t key[16]) = nullptr;
  // The 2-byte area key (x, y) of the running script's object, and of the
  // ground under an avatar's session.
  void (*current_object_area)(void* user, uint8_t area[2]) = nullptr;
  void (*session_area)(void* user, int session, uint8_t area[2]) = nullptr;
  // Domain of an area (0 when it has none) and a member's rank in a domain.
  uint32_t (*area_domain)(void* user, const uint8_t area[2]) = nullptr;
  int (*member_rank)(void* user, uint32_t domain, const uint8_t key[16]) = nullptr;
  // The domain's 11 domain bytes and 167-byte weather block as stored (all
  // zero without a record), the server's default weather block, and the
  // store of both (0, or 1 when the domain has no record).
  void (*read_domain_weather)(void* user, uint32_t domain, uint8_t bytes[11],
                              uint8_t block[167]) = nullptr;
  void (*default_weather)(void* user, uint8_t block[167]) = nullptr;
  int (*store_domain_weather)(void* user, const uint8_t bytes[11], const uint8_t block[167],
                              uint32_t domain) = nullptr;
  // Queues a job to every logged-in session whose avatar stands in the domain.
  void (*send_to_domain_sessions)(void* user, uint32_t domain, uint8_t channel,
                                  const uint8_t* job, uint32_t length) = nullptr;
  // Moves of the running script's object: validates, stores and queues a
  // finished buffer (0, -99 or -1 with the message in the error text); ends
  // every queued move; the number queued and the seconds left to play.
  int (*queue_object_move)(void* user, script_run_context& context,
                           std::span<const uint8_t> buffer, bool check_rights) = nullptr;
  void (*stop_object_move)(void* user, script_run_context& context) = nullptr;
  int (*nb_queued_moves)(void* user, uint32_t object) = nullptr;
  float (*rest_move_duration)(void* user, uint32_t object) = nullptr;
  // Chat of the running script's object: say a line around it, to one
  // avatar only (avatar not null), queue a message to the scripts of an
  // object (name null) or of every script item with a 32-byte name, store
  // its listener's range or filter (0, or -1 without a listener record), and
  // queue a job to a session.
  int (*say_line)(void* user, script_run_context& context, std::u16string_view line,
                  const uint8_t* avatar) = nullptr;
  void (*send_script_message)(void* user, script_run_context& context, uint32_t object,
                              const uint8_t* name, std::u16string_view message) = nullptr;
  int (*set_listener)(void* user, script_run_context& context, const float* range,
                      const std::u16string* filter) = nullptr;
  void (*put_job)(void* user, int session, uint8_t channel, std::span<const uint8_t> job) = nullptr;
  // A message to the scripts of an object (name null) or of every script
  // item with a 32-byte name on the kerova with this 8-byte pid.
  void (*send_kerova_message)(void* user, script_run_context& context, const uint8_t kerova[8],
                              uint32_t object, const uint8_t* name,
                              std::u16string_view message) = nullptr;
  // Places or turns an object, inside an open move by appending to the
  // buffer: set_object_world_position's result (-1024 ends the run), and 0
  // or -1 for set_object_rotation (message in the error text).
  int (*set_object_position)(void* user, script_run_context& context, uint32_t object,
                             const int32_t position[3]) = nullptr;
  int (*set_object_rotation)(void* user, script_run_context& context, uint32_t object,
                             const float degrees[3]) = nullptr;
  // One attribute of a mesh of the running script's object, as the move
  // command code and its payload after the mesh number: appended to the open
  // move, or changed at once. 0, or -1 (message in the error text, or none).
  int (*set_mesh_attribute)(void* user, script_run_context& context, int32_t mesh_nr,
                            uint32_t code, std::span<const uint8_t> value) = nullptr;
  // generate_particles with its 680-byte record (null or a zero count: no
  // emission) for mesh_nr (0: every mesh); checked 0 when the parameters
  // failed their checks. 0, or -1 (message in the error text).
  int (*set_mesh_particles)(void* user, script_run_context& context, int32_t mesh_nr,
                            const uint8_t* record, int32_t checked) = nullptr;
  // The records, containers and sessions of the world-access built-ins.
  script_world_port* port = nullptr;
};

// The record of the event being run, filled before each run and read by the
// machine and every built-in.
struct script_run_context {
  uint32_t object_id = 0;
  uint32_t item_nr = 0;
  int32_t event_number = 0;
  std::array<uint8_t, event_data_limit> event_data{};
  uint32_t event_length = 0;
  bool remove_object = false;
  bool move_buffer_open = false;
  std::vector<uint8_t> move_buffer;  // the open move buffer, from begin_move on
  char16_t error_text[builtin_error_text_size] = {};
  const script_world_services* world = nullptr;

  void script_id(uint8_t out[8]) const;
};

// Writes a message of at most 120 characters into the built-in error text.
void set_builtin_error(script_run_context& context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Empties the built-in error text and the remove-object flag before a run.
void clear_run_flags(script_run_context& context);

// The two server-wide segments, made zero-filled once.
struct script_shared_segments {
  std::vector<uint8_t> work = std::vector<uint8_t>(work_segment_size, 0);
  std::vector<uint8_t> parameters = std::vector<uint8_t>(parameter_segment_size, 0);
};

// The script's own segments: the image and its globals.
struct loaded_script {
  std::vector<uint8_t> image;
  pcode_header header;
  std::vector<uint8_t> globals;
  pcode_plan plan;  // made by the loader from the image
};

// Checks a stored image (the compiler's own invariants and what the machine
// relies on: stacks inside their segments) and makes the record with zeroed
// globals. 0, or -1 with what failed in *reason; a refused image stops only
// its script.
[[nodiscard]] int load_pcode_image(std::span<const uint8_t> image, loaded_script& script,
                                   const char** reason);

// Entry offset of an event, 0 when the image has no handler for it.
uint32_t get_event_entry_pc(const loaded_script& script, int32_t event_number);

// Prepares the work segment for the event of the context: registers, event
// key, parameters, sitter cursor. 1 when started, 0 when the script has no
// handler (the event is dropped), E_INTERN_ERROR-style -1 when the event data
// breaks its limits or the stacks cannot hold the parameters.
[[nodiscard]] int start_script_event(const loaded_script& script, script_shared_segments& shared,
                                     script_run_context& context);

// Runs from the registers in the work segment until the handler returns, an
// error or a wait stops it or the slice is used up. Returns the result code;
// a damaged image or segment state gives E_INTERN_ERROR with a trace line.
int interpret_pcode(loaded_script& script, script_shared_segments& shared,
                    script_run_context& context);

// The registers as the work segment holds them.
struct pcode_registers {
  uint32_t pc, int_sp, call_sp, address_sp;
};
pcode_registers read_registers(const script_shared_segments& shared);

// Code positions for the runtime-error report: for each active call, oldest
// first, its call instruction; last the position inside the failing one.
std::vector<uint32_t> runtime_error_positions(const loaded_script& script,
                                              const script_shared_segments& shared);

// The report text of a failed run: the built-in error text, then what the
// compiler's report mode writes for the source; "runtime error" when both
// are empty.
std::u16string make_runtime_report(std::span<const char16_t> source, const loaded_script& script,
                                   const script_shared_segments& shared,
                                   const script_run_context& context, int result_code);

// Saved runs. The container store of the server world keeps the parts; the
// machine only makes and reads their bytes.
enum saved_run_part : uint32_t {
  SAVED_GLOBALS = 1,
  SAVED_WORK = 2,
  SAVED_PARAMETERS = 3,
  SAVED_MOVE = 4,
};

class script_saved_run_store {
 public:
  virtual ~script_saved_run_store() = default;
  // 0, or a negative code.
  virtual int store_part(const uint8_t signature[16], std::span<const uint8_t> bytes) = 0;
  // 0 with the bytes, -238 when there is no such part, or a negative code.
  virtual int fetch_part(const uint8_t signature[16], std::vector<uint8_t>& bytes) = 0;
};

// The 16-byte signature of a saved part: the script id, the part as u32, 4
// zero bytes.
void saved_run_signature(const uint8_t script_id[8], uint32_t part, uint8_t signature[16]);

// After a run ending with 0 or 15: the globals; with 15 also the work and
// parameter segments (a continuation needs the whole machine state).
[[nodiscard]] int save_script_run(script_saved_run_store& store, const uint8_t script_id[8],
                                  int result_code, const loaded_script& script,
                                  const script_shared_segments& shared);
// Puts the saved globals back (a slot being rebuilt); a missing part leaves
// the globals zeroed. 0, or -1 when the part is damaged.
[[nodiscard]] int restore_script_globals(script_saved_run_store& store, const uint8_t script_id[8],
                                         loaded_script& script);
// Puts a suspended run back before its continuation. 0, or -1 when a part is
// missing or damaged (wrong size, registers outside the image or stacks):
// the caller stops the script.
[[nodiscard]] int restore_suspended_run(script_saved_run_store& store, const uint8_t script_id[8],
                                        loaded_script& script, script_shared_segments& shared);

// Whether built-ins of the running script may show something to, move or
// seat the avatar with this key.
bool may_act_on_avatar(const script_run_context& context, const uint8_t key[16]);
