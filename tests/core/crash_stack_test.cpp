// Repeat folding and the frame-pointer walk over stacks built in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/crash_stack.h"

namespace {

struct collected {
  std::vector<std::string> lines;
};

void collect_line(void* context, uint64_t address) {
  char text[32];
  snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(address));
  static_cast<collected*>(context)->lines.push_back(text);
}

void collect_text(void* context, const char* text, size_t n) {
  static_cast<collected*>(context)->lines.push_back(std::string(text, n));
}

struct fold_case {
  const char* name;
  std::vector<uint64_t> addresses;
  std::vector<std::string> expected;
  int given_back;
};

class RepeatFolding : public ::testing::TestWithParam<fold_case> {};

TEST_P(RepeatFolding, WritesLinesAndFoldLines) {
  const fold_case& c = GetParam();
  collected out;
  stack_line_sink sink{collect_line, collect_text, &out};
  repeat_fold_state state;
  int given_back = 0;
  for (uint64_t a : c.addresses) given_back += add_stack_line(state, a, sink);
  flush_repeated_lines(state, sink);
  EXPECT_EQ(out.lines, c.expected);
  EXPECT_EQ(given_back, c.given_back);
}

std::vector<uint64_t> repeated(uint64_t a, int n) { return std::vector<uint64_t>(n, a); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatFolding,
    ::testing::Values(
        fold_case{"distinct", {1, 2, 3}, {"1", "2", "3"}, 0},
        fold_case{"twice", {5, 5}, {"5", "5"}, 1},
        fold_case{"thrice", {5, 5, 5}, {"5", "    (previous line repeated 2 times)\r\n"}, 2},
        fold_case{"recursion500",
                  repeated(7, 500),
                  {"7", "    (previous line repeated 499 times)\r\n"},
                  499},
        fold_case{"pair_three_times",
                  {1, 2, 1, 2, 1, 2},
                  {"1", "2", "    (previous 2 lines repeated 2 times)\r\n"},
                  4},
        fold_case{"pair_twice",
                  {1, 2, 1, 2},
                  {"1", "2", "    (previous 2 lines repeated 1 time)\r\n"},
                  2},
        fold_case{"broken_cycle", {1, 2, 1, 3}, {"1", "2", "1", "3"}, 0},
        fold_case{"cycle_then_partial",
                  {1, 2, 3, 1, 2, 3, 1, 2, 9},
                  {"1", "2", "3", "    (previous 3 lines repeated 1 time)\r\n", "1", "2", "9"},
                  3},
        fold_case{"cycle_from_middle",
                  {4, 1, 2, 1, 2, 1, 2, 8},
                  {"4", "1", "2", "    (previous 2 lines repeated 2 times)\r\n", "8"},
                  4},
        fold_case{"after_fold_forgets",
                  {3, 3, 3, 4, 3},
                  {"3", "    (previous line repeated 2 times)\r\n", "4", "3"},
                  2}),
    [](const ::testing::TestParamInfo<fold_case>& info) { return std::string(info.param.name); });

TEST(RepeatFolding, ForgetsTheOldestBeyond128) {
  collected out;
  stack_line_sink sink{collect_line, collect_text, &out};
  repeat_fold_state state;
  for (uint64_t a = 1; a <= 129; ++a) add_stack_line(state, a, sink);
  EXPECT_EQ(out.lines.size(), 129u);
  // 1 was dropped to make room, so it is a new line again.
  add_stack_line(state, 1, sink);
  EXPECT_EQ(out.lines.size(), 130u);
  // 3 is still remembered: it opens a repetition and is written only at the flush.
  add_stack_line(state, 3, sink);
  EXPECT_EQ(out.lines.size(), 130u);
  flush_repeated_lines(state, sink);
  ASSERT_EQ(out.lines.size(), 131u);
  EXPECT_EQ(out.lines.back(), "3");
}

// A stack in memory: frames of {next frame pointer, return address}.
struct fake_stack {
  std::vector<uint64_t> words;
  uint64_t base() const { return reinterpret_cast<uint64_t>(words.data()); }
  uint64_t at(size_t index) const { return base() + 8 * index; }
};

bool fake_code(uint64_t address) { return address >= 0x1000 && address < 0x100000; }

struct frame_log {
  std::vector<uint64_t> frames;
};
void log_frame(void* context, uint64_t address) {
  static_cast<frame_log*>(context)->frames.push_back(address);
}

stack_walk_input input_for(const fake_stack& s, uint64_t fp, frame_log& log) {
  stack_walk_input in{};
  in.pc = 0x5000;
  in.sp = s.base();
  in.fp = fp;
  in.region_start = s.base();
  in.region_end = s.base() + 8 * s.words.size();
  in.in_program_code = fake_code;
  in.on_frame = log_frame;
  in.frame_context = &log;
  return in;
}

// Frames at word indexes 0, 4, 8, ... each pointing at the next, with the given return addresses.
fake_stack chain(const std::vector<uint64_t>& returns, uint64_t last_next = 0) {
  fake_stack s;
  s.words.assign(4 * returns.size() + 4, 0);
  for (size_t i = 0; i < returns.size(); ++i) {
    s.words[4 * i] = i + 1 < returns.size() ? s.at(4 * (i + 1)) : last_next;
    s.words[4 * i + 1] = returns[i];
  }
  return s;
}

TEST(StackWalk, FollowsFramePointersToTheEnd) {
  fake_stack s = chain({0x2002, 0x3002, 0x4002});
  frame_log log;
  collected out;
  repeat_fold_state state;
  walk_stack(input_for(s, s.at(0), log), state, {collect_line, collect_text, &out});
  EXPECT_EQ(out.lines, (std::vector<std::string>{"5000", "2000", "3000", "4000", "\r\n"}));
  EXPECT_EQ(log.frames, (std::vector<uint64_t>{0x2000, 0x3000, 0x4000}));
}

TEST(StackWalk, StopsAtTheStepLimit) {
  std::vector<uint64_t> returns;
  for (int i = 0; i < 2000; ++i) returns.push_back(0x2000 + 16 * i);
  fake_stack s = chain(returns);
  frame_log log;
  collected out;
  repeat_fold_state state;
  walk_stack(input_for(s, s.at(0), log), state, {collect_line, collect_text, &out});
  EXPECT_EQ(log.frames.size(), static_cast<size_t>(stack_walk_step_limit));
}

TEST(StackWalk, FoldedFramesGiveTheirStepsBack) {
  std::vector<uint64_t> returns(3000, 0x2002);
  returns.push_back(0x9002);
  fake_stack s = chain(returns);
  frame_log log;
  collected out;
  repeat_fold_state state;
  walk_stack(input_for(s, s.at(0), log), state, {collect_line, collect_text, &out});
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"5000", "2000", "    (previous line repeated 2999 times)\r\n",
                                      "9000", "\r\n"}));
}

TEST(StackWalk, BrokenChainThatDoesNotClimbStops) {
  fake_stack s = chain({0x2002, 0x3002});
  s.words[4] = s.at(0);  // the second frame points back at the first
  frame_log log;
  collected out;
  repeat_fold_state state;
  walk_stack(input_for(s, s.at(0), log), state, {collect_line, collect_text, &out});
  EXPECT_EQ(log.frames, (std::vector<uint64_t>{0x2000, 0x3000}));
}

TEST(StackWalk, FramePointerOutsideTheRegionStartsAtItsEnd) {
  fake_stack s;
  s.words.assign(8, 0);
  s.words[7] = 0x4444;  // the last 16 bytes: {0, 0x4444}
  frame_log log;
  collected out;
  repeat_fold_state state;
  walk_stack(input_for(s, 0x10, log), state, {collect_line, collect_text, &out});
  EXPECT_EQ(log.frames, (std::vector<uint64_t>{0x4442}));
}

TEST(StackWalk, GuessesReturnAddressesBelowTheFramePointer) {
  fake_stack s;
  s.words.assign(32, 0);
  // The scan looks at words 1, 3, 5, ... (8 bytes above 16-byte boundaries) below the frame.
  s.words[1] = 0x2222;
  s.words[2] = 0x3333;  // not on a scanned slot
  s.words[3] = 0x77;    // not program code
  s.words[5] = 0x6666;
  s.words[16] = 0;  // the frame: {next 0, return 0x8888}
  s.words[17] = 0x8888;
  s.words[19] = 0x9999;  // above the frame pointer: not scanned
  frame_log log;
  collected out;
  repeat_fold_state state;
  stack_walk_input in = input_for(s, s.at(16), log);
  in.sp = s.at(1);
  in.guess = true;
  ASSERT_EQ(s.base() % 16, 0u);
  walk_stack(in, state, {collect_line, collect_text, &out});
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"5000", "    --- begin guessed ips ---\r\n", "2220", "6664",
                                      "    --- end guessed ips ---\r\n", "8886", "\r\n"}));
}

}  // namespace
