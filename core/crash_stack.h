// The call stack part of a crash report: a walk over the failing thread's
// frame pointers (with a scan for return addresses first when the crash
// happened in a module whose frame pointers cannot be trusted), and repeat
// folding, which writes a deep recursion as one line and a count.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int repeat_fold_capacity = 128;
constexpr int stack_walk_step_limit = 1024;

struct repeat_fold_state {
  int count = 0;     // remembered addresses, oldest first (0..128)
  int position = 0;  // next expected index inside a repetition
  int repeat = 0;    // 0: not inside a repetition; else the times the cycle has been seen
  uint64_t addresses[repeat_fold_capacity];
};

// Where the stack lines and fold lines go.
struct stack_line_sink {
  void (*write_line)(void* context, uint64_t address);            // one stack line
  void (*write_text)(void* context, const char* text, size_t n);  // other text, line ends included
  void* context;
};

// Adds one address; returns the number of lines given back to the walk's
// budget (lines the folding absorbed).
int add_stack_line(repeat_fold_state& state, uint64_t address, const stack_line_sink& sink);
// Closes an open repetition: its fold line, then the unfinished part of the cycle.
void flush_repeated_lines(repeat_fold_state& state, const stack_line_sink& sink);

struct stack_walk_input {
  uint64_t pc;            // failing address
  uint64_t sp;            // stack pointer of the failing thread
  uint64_t fp;            // frame pointer of the failing thread
  uint64_t region_start;  // readable stack memory [start, end)
  uint64_t region_end;
  bool guess;  // the failing address lies in a module other than the program
  bool (*in_program_code)(uint64_t address);
  // Called for each frame of the frame-pointer walk (for the short message); may be null.
  void (*on_frame)(void* context, uint64_t address);
  void* frame_context;
};

// Writes the failing line, the guessed lines, the frames, flushes the folding
// and ends with an empty line. Reads memory only inside the region.
void walk_stack(const stack_walk_input& input, repeat_fold_state& state,
                const stack_line_sink& sink);
