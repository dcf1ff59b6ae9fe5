// The pcode interpreter: one loop over the core instructions, the built-ins
// dispatched through the table made from the built-in list. Every operand
// fetch, memory access and stack operation is checked against its segment;
// what compiled images never do (a pop from an empty stack, an address
// outside its segment, opcode 255) stops only this run with E_INTERN_ERROR
// and a trace line, so that a damaged stored image never takes the server
// down.
//
// Speed: the handlers of the commonest opcodes look at the next opcode and,
// when it is the usual partner (an address load and its P_VALUE_I4, a
// compare and its branch, a small constant and its arithmetic), do both in
// one step. A fused pair does exactly what the two instructions do, stale
// stack slots included, and is only taken where neither could fault or
// stop; otherwise the pair runs one by one.
//
// The loop is made twice from one text: run_pcode<verified> includes the
// single instructions (script/interpreter_ops.inc) and the fused pairs and
// superinstructions (script/interpreter_fused.inc), and its checks are
// empty where verified. The verified one runs the straight runs the
// load-time pass proved (script/pcode_verifier.h) without the stack and
// operand checks, and takes the pass's superinstructions; at each transfer
// and after each built-in it enters the next run only when the stacks leave
// the room that run needs, and otherwise hands the rest of the slice to the
// checked loop, so a fault stops at the same instruction with the same
// trace line either way.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "core/little_endian.h"
#include "core/trace.h"
#include "script/builtin_call.h"
#include "script/builtin_math.h"
#include "script/instruction_set.h"
#include "script/pcode_verifier.h"

static_assert(std::endian::native == std::endian::little, "the stacks are read as host words");

namespace {

inline float as_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
// Every float result leaves with the one quiet NaN: which of two NaN
// operands an operation passes on follows the order the compiler gave its
// operands, so the checked and the verified loop (or two builds) could
// otherwise store different bits.
inline uint32_t float_bits(float f) {
  if (f != f) return 0x7FC00000u;
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}
// The float built-ins' own bits, as the built-ins store them when the checked
// loop calls them (one function on one operand: the same NaN either way).
inline uint32_t builtin_float_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Relation class of two operands: 1 below, 2 equal, 4 above.
inline uint32_t int_relation(int32_t a, int32_t b) { return a < b ? 1 : (a == b ? 2 : 4); }
inline uint32_t float_relation(float a, float b) {
  return a < b ? 1 : (a > b ? 4 : 2);
}  // NaN: equal

// An operand of width bytes in the code, and the same sign-extended.
template <int width>
inline uint32_t load_operand(const uint8_t* p) {
  if constexpr (width == 1) return p[0];
  if constexpr (width == 2) return load_u16(p);
  if constexpr (width == 3) return load_u24(p);
  if constexpr (width == 4) return load_u32(p);
}
template <int width>
inline int32_t load_signed_operand(const uint8_t* p) {
  return int32_t(load_operand<width>(p) << (32 - 8 * width)) >> (32 - 8 * width);
}
// An int value of width bytes (1 or 4) in a segment.
template <int width>
inline uint32_t load_value(const uint8_t* p) {
  static_assert(width == 1 || width == 4);
  if constexpr (width == 1) return p[0];
  return load_u32(p);
}
template <int width>
inline void store_value(uint8_t* p, uint32_t v) {
  static_assert(width == 1 || width == 4);
  if constexpr (width == 1) {
    *p = uint8_t(v);
  } else {
    store_u32(p, v);
  }
}

}  // namespace

namespace {

// The registers of a run between the checked and the unchecked loop.
struct run_state {
  pcode_machine* m;
  const pcode_header* header;
  const pcode_plan* plan;
  uint32_t pc, isp, csp, asp;
  int64_t limit;
};

// What the unchecked loop returns when the rest of the slice needs checks.
constexpr int run_needs_checks = -1;

// Branches rather than a table: the common ones first, each link of a term
// its own well-predicted test.
inline uint32_t apply_term_op(uint8_t op, uint32_t a, uint32_t b) {
  if (op == TERM_ADD) return a + b;
  if (op == TERM_MUL) return a * b;
  if (op == TERM_SUB) return a - b;
  if (op < TERM_AND) {
    return op == TERM_DIV ? uint32_t(int32_t(a) / int32_t(b))  // b above 0
                          : uint32_t(int32_t(a) % int32_t(b));
  }
  if (op == TERM_AND) return a & b;
  if (op == TERM_OR) return a | b;
  if (op == TERM_XOR) return a ^ b;
  if (op == TERM_ASL) return a << (b & 31);
  return uint32_t(int32_t(a) >> (b & 31));
}

// A term of a loop's rounds: each operand the updated variable (1), the
// stepped one (2) or a value that stays (0), loaded once.
struct loop_operand {
  uint8_t kind;
  uint32_t value;
};
struct loop_term {
  loop_operand start, link[pcode_term_links];
  uint8_t op[pcode_term_links];
  uint32_t links;
};

template <typename At>
loop_operand resolve_operand(uint32_t v, bool variable, uint32_t xa, uint32_t ia, At at) {
  if (!variable) return {0, v};
  if (v == xa) return {1, 0};
  if (v == ia) return {2, 0};
  return {0, load_u32(at(v))};
}

template <typename At>
loop_term resolve_term(const pcode_term& term, uint32_t xa, uint32_t ia, At at) {
  loop_term r{};
  r.start = resolve_operand(term.start, term.start_is_variable, xa, ia, at);
  r.links = term.links;
  for (uint32_t k = 0; k < term.links; ++k) {
    r.link[k] = resolve_operand(term.link_value[k], term.link_is_variable[k], xa, ia, at);
    r.op[k] = term.link_op[k];
  }
  return r;
}

inline uint32_t pick(const loop_operand& o, uint32_t x, uint32_t i) {
  return o.kind == 1 ? x : o.kind == 2 ? i : o.value;
}

inline uint32_t evaluate(const loop_term& r, uint32_t x, uint32_t i) {
  uint32_t v = pick(r.start, x, i);
  for (uint32_t k = 0; k < r.links; ++k) v = apply_term_op(r.op[k], v, pick(r.link[k], x, i));
  return v;
}

// The rounds of a FUSED_UPDATE_LOOP that go back to the update and leave
// the slice running, with both variables in registers; returns the slice's
// bound after them. The round that leaves the loop or ends the slice is left
// to the two superinstructions, which run it from memory, so every stack
// slot, the slice's end and the fall-through are theirs. The pass made sure
// no other variable read overlaps the two or the int stack (they stay as
// loaded here). Apart from the big loop, whose registers it would crowd.
__attribute__((noinline)) int64_t run_update_rounds(const pcode_fused& u, const pcode_fused& t,
                                                    uint8_t* globals_base, uint8_t* work_base,
                                                    int64_t limit) {
  auto at = [&](uint32_t a) {
    return (a >> 24 == 1 ? globals_base : work_base) + (a & 0xFFFFFF);
  };
  const uint32_t xa = u.address1, ia = t.address3;
  uint8_t* const xp = at(xa);
  uint8_t* const ip = at(ia);
  const loop_operand from = resolve_operand(u.address2, true, xa, ia, at);
  const loop_operand compared = resolve_operand(t.address1, true, xa, ia, at);
  const loop_term update = resolve_term(u.term, xa, ia, at);
  const loop_term bound = resolve_term(u.loop_bound, xa, ia, at);
  const uint8_t update_op = u.op, mask = t.mask;
  const bool when_true = t.when_true;
  const uint32_t i_step = t.step;
  const int64_t end = t.branch_operand, back = int64_t(t.target) - end;
  uint32_t x = load_u32(xp), i = load_u32(ip);
  bool moved = false;
  for (;;) {
    const uint32_t nx = apply_term_op(update_op, pick(from, x, i), evaluate(update, x, i));
    const uint32_t ni = i + i_step;
    const bool taken =
        (int_relation(int32_t(pick(compared, nx, ni)), int32_t(evaluate(bound, nx, ni))) & mask) !=
        0;
    if (taken != when_true || end > limit) break;
    limit += back;
    x = nx;
    i = ni;
    moved = true;
  }
  if (moved) {
    store_u32(xp, x);
    store_u32(ip, i);
  }
  return limit;
}

// The rounds of a FUSED_SWAP_LOOP that go back to the compare and leave the
// slice running, with the stepped variable in a register; returns the
// slice's bound after them. A round that would leave the loop, end the slice
// or meet an element out of range is left to the superinstructions. The
// pass made sure that the elements reach neither the variables read nor the
// int stack; the stack slots end as the last round's single instructions
// leave them.
__attribute__((noinline)) int64_t run_swap_rounds(const pcode_fused& e, const pcode_fused& t,
                                                  uint8_t* globals_base, uint8_t* work_base,
                                                  uint32_t* istk, uint32_t isp, uint32_t* astk,
                                                  uint32_t asp, int64_t limit) {
  auto at = [&](uint32_t a) {
    return (a >> 24 == 1 ? globals_base : work_base) + (a & 0xFFFFFF);
  };
  const uint32_t ja = t.address3;
  uint8_t* const jp = at(ja);
  uint8_t* const temp = at(e.swap_temp);
  uint8_t* const first = at(e.address1);
  uint8_t* const second = at(e.base2);
  const loop_term bound = resolve_term(t.term, ~0u, ja, at);
  const uint32_t c1 = e.constant, c2 = e.constant2, n1 = e.inside, n2 = e.inside2;
  const size_t s1 = e.size, s2 = e.size2;
  const uint8_t mask = e.mask, tail_mask = t.mask;
  const bool when_true = e.when_true, tail_when_true = t.when_true;
  const uint32_t step = t.step;
  const int64_t end1 = e.branch_operand, jump1 = int64_t(e.target) - end1;
  const int64_t end2 = t.branch_operand, jump2 = int64_t(t.target) - end2;
  uint32_t j = load_u32(jp), v = 0;
  bool moved = false, swapped = false, last_swapped = false;
  for (;;) {
    const uint32_t i1 = j + c1, i2 = j + c2;
    if (i1 >= n1 || i2 >= n2) break;
    uint8_t* const x = first + i1 * s1;
    uint8_t* const y = second + i2 * s2;
    const uint32_t e1 = load_u32(x), e2 = load_u32(y);
    const bool swap = ((int_relation(int32_t(e1), int32_t(e2)) & mask) != 0) != when_true;
    int64_t lim = limit;
    if (!swap) {
      if (end1 > lim) break;
      lim += jump1;
    }
    const uint32_t nj = j + step;
    const uint32_t nv = evaluate(bound, 0, nj);
    const bool back = (int_relation(int32_t(nj), int32_t(nv)) & tail_mask) != 0;
    if (back != tail_when_true || end2 > lim) break;
    limit = lim + jump2;
    if (swap) {
      store_u32(temp, e1);
      store_u32(x, e2);
      store_u32(y, e1);
      swapped = true;
    }
    last_swapped = swap;
    j = nj;
    v = nv;
    moved = true;
  }
  if (moved) {
    store_u32(jp, j);
    // The compare's, the swap's and the tail's last stores.
    const pcode_term& term = t.term;
    uint32_t last_variable = t.address1;
    if (term.start_is_variable) last_variable = term.start;
    for (uint32_t k = 0; k < term.links; ++k) {
      if (term.link_is_variable[k]) last_variable = term.link_value[k];
    }
    astk[asp] = last_variable;
    astk[asp + 1] = last_swapped ? e.swap_temp : e.index2;
    if (swapped) astk[asp + 2] = e.index2;
    istk[isp] = tail_when_true;
    istk[isp + 1] = v;
    istk[isp + 2] = pick(bound.link[bound.links - 1], 0, j);
  }
  return limit;
}

// The rounds of a FUSED_SET_LOOP that store their constant, go back and
// leave the slice running, with the index in a register; returns the
// slice's bound after them. A round runs here only when the next one will
// also pass its element's range check, so the last complete round and
// the one that stops run as the superinstructions do, from memory, and
// leave every stack slot as the single instructions would. The pass made
// sure the stores reach none of the values read here and none of those
// lies in the int stack.
__attribute__((noinline)) int64_t run_set_rounds(const pcode_fused& e, const pcode_fused& t,
                                                 uint8_t* globals_base, uint8_t* work_base,
                                                 int64_t limit) {
  auto at = [&](uint32_t a) {
    return (a >> 24 == 1 ? globals_base : work_base) + (a & 0xFFFFFF);
  };
  const uint32_t xa = e.address2;
  uint8_t* const xp = at(xa);
  uint8_t* const base = at(e.address1);
  const loop_term update = resolve_term(e.term, xa, ~0u, at);
  const loop_term bound = resolve_term(e.loop_bound, xa, ~0u, at);
  const uint8_t update_op = uint8_t(e.count2), mask = t.mask;
  const bool when_true = t.when_true, byte = e.op == 1;
  const uint32_t c = e.constant, inside = e.inside, value = e.constant2;
  const size_t element_size = e.size;
  const int64_t end = t.branch_operand, back = int64_t(t.target) - end;
  uint32_t x = load_u32(xp);
  bool moved = false;
  for (;;) {
    const uint32_t i = x + c;
    if (i >= inside) break;
    const uint32_t nx = apply_term_op(update_op, x, evaluate(update, x, 0));
    const bool taken =
        (int_relation(int32_t(nx), int32_t(evaluate(bound, nx, 0))) & mask) != 0;
    if (taken != when_true || end > limit || nx + c >= inside) break;
    uint8_t* const p = base + i * element_size;
    if (byte) {
      *p = uint8_t(value);
    } else {
      store_u32(p, value);
    }
    limit += back;
    x = nx;
    moved = true;
  }
  if (moved) store_u32(xp, x);
  return limit;
}

// One loop, made twice: verified runs only where the load-time pass proved
// the stacks and operands of the straight run, and leaves for the checked
// loop wherever it cannot tell.
template <bool verified>
int run_pcode(run_state& s) {
  pcode_machine& m = *s.m;
  script_run_context& context = *m.context;
  const pcode_header& h = *s.header;
  const char* fault = nullptr;
  uint32_t* const istk = m.int_stack;
  uint32_t* const cstk = m.call_stack;
  uint32_t* const astk = m.address_stack;
  const uint32_t icap = m.int_capacity, ccap = m.call_capacity, acap = m.address_capacity;
  (void)h;

  // Local copies: the machine record escapes to the built-ins, so the
  // compiler would reload its fields after every stack store.
  uint8_t* const seg_base[4] = {m.base[0], m.base[1], m.base[2], m.base[3]};
  const uint32_t seg_read[4] = {m.readable[0], m.readable[1], m.readable[2], m.readable[3]};
  const uint32_t seg_write[4] = {0, m.readable[1], m.readable[2], m.readable[3]};
  // Sizes of a segment named by a constant: the shared ones were checked above.
  auto segment_readable = [&](int s) {
    return s == 2 ? work_segment_size : s == 3 ? parameter_segment_size : seg_read[s];
  };
  auto segment_writable = [&](int s) {
    return s == 2 ? work_segment_size : s == 3 ? parameter_segment_size : seg_write[s];
  };
  const uint8_t* const code = m.base[0];
  const uint32_t code_size = m.readable[0];
  uint8_t* const globals_base = m.base[1];
  uint8_t* const work_base = m.base[2];
  const uint64_t* const bounds = s.plan->run_bounds.data();
  const pcode_fused* const fused = s.plan->fused.data();
  const pcode_thread_step* const thread = s.plan->thread.data();
  const uint32_t* const thread_index = s.plan->thread_index.data();
  uint32_t pc = s.pc, isp = s.isp, csp = s.csp, asp = s.asp;
  // A term of the larger superinstructions with its value at istk[j] and
  // its variables' addresses pushed at astk[at], storing as its single
  // instructions do.
  auto term_value = [&](uint32_t address) {
    return load_u32((address >> 24 == 1 ? globals_base : work_base) + (address & 0xFFFFFF));
  };
  auto run_term = [&](const pcode_term& t, uint32_t j, uint32_t at) __attribute__((always_inline)) {
    if (t.summed) {
      // Nothing it reads lies in the slots it writes: the last stores only.
      uint32_t v = t.sum, w = 0;
      for (uint32_t k = 0; k < t.summed_variables; ++k) {
        w = term_value(t.sum_address[k]);
        const uint32_t negate = 0u - (t.sum_negated >> k & 1u);
        v += (w ^ negate) - negate;
      }
      istk[j] = v;
      if (t.summed_variables != 0) astk[at] = t.sum_address[t.summed_variables - 1];
      if (t.links != 0) istk[j + 1] = t.last_link_is_variable ? w : t.link_value[t.links - 1];
      return v;
    }
    uint32_t v = t.start;
    if (t.start_is_variable) {
      astk[at] = t.start;
      v = term_value(t.start);
    }
    istk[j] = v;
    for (uint32_t k = 0; k < t.links; ++k) {
      uint32_t w = t.link_value[k];
      if (t.link_is_variable[k]) {
        astk[at] = w;
        w = term_value(w);
      }
      istk[j + 1] = w;
      v = apply_term_op(t.link_op[k], v, w);
      istk[j] = v;
    }
    return v;
  };
  (void)run_term;
  // The same value without the stores; last is the last link's value.
  auto term_only = [&](const pcode_term& t, uint32_t& last) __attribute__((always_inline)) {
    uint32_t v = t.start_is_variable ? term_value(t.start) : t.start;
    for (uint32_t k = 0; k < t.links; ++k) {
      const uint32_t w = t.link_is_variable[k] ? term_value(t.link_value[k]) : t.link_value[k];
      v = apply_term_op(t.link_op[k], v, w);
      last = w;
    }
    return v;
  };
  (void)term_only;
  // The verified loop's place in the threaded list, one before the step
  // that runs next (unsigned: the entry's index minus one may wrap).
  uint32_t ti = verified ? thread_index[pc] - 1 : 0;
  uint32_t op_pc = pc;
  uint8_t op = 0;
  uint32_t step = 0;
  int result = SCRIPT_SUCCESS;
  // The slice as one bound: the straight run ending at a taken transfer
  // counts from the last transfer's target, and the run stops once the sum
  // of the runs passes time_slice_bytes; limit is where the current run may
  // end without passing it.
  int64_t limit = s.limit;
  const builtin_dispatch* const dispatch = builtin_dispatch_table();

#define FAULT(text)  \
  do {               \
    fault = (text);  \
    goto stop_fault; \
  } while (0)
// The checks a verified straight run does without.
#define NEED(n) \
  if (!verified && uint64_t(pc) + (n) > code_size) FAULT("pcode beyond the end of the image")
#define PUSH_I(v)                                                     \
  do {                                                                \
    if (!verified && isp >= icap) FAULT("push beyond the int stack"); \
    istk[isp++] = static_cast<uint32_t>(v);                           \
  } while (0)
#define NEED_I(n) \
  if (!verified && isp < (n)) FAULT("pop from the empty int stack")
#define PUSH_A(v)                                                         \
  do {                                                                    \
    if (!verified && asp >= acap) FAULT("push beyond the address stack"); \
    astk[asp++] = (v);                                                    \
  } while (0)
#define NEED_A(n) \
  if (!verified && asp < (n)) FAULT("pop from the empty address stack")
// Where a verified loop arrives other than by fall-through: go on unchecked
// only when the straight run from there fits the stacks.
#define ENTER_RUN()                                                                     \
  if (verified) {                                                                       \
    if (!(pc < code_size && run_fits(bounds[pc], isp, icap, asp, acap))) goto to_checked; \
    ti = thread_index[pc] - 1;                                                          \
  }
// Pointer to n bytes at a script address; write = destination.
#define AT(var, address, n, write)                                                          \
  uint8_t* var;                                                                             \
  {                                                                                         \
    uint32_t seg_ = (address) >> 24, off_ = (address)&0xFFFFFF;                             \
    if (seg_ > 3 || uint64_t(off_) + (n) > ((write) ? seg_write[seg_] : seg_read[seg_])) \
      FAULT("address outside its segment");                                               \
    var = seg_base[seg_] + off_;                                                          \
  }
// A taken transfer to target, pc just after its opcode: count the straight
// run, then maybe end the slice.
#define TRANSFER(target)                  \
  do {                                    \
    const int64_t end_ = pc;              \
    pc = (target);                        \
    if (end_ > limit) {                   \
      result = E_TIME_SLICE_EXHAUSTED;    \
      goto stop;                          \
    }                                     \
    limit += int64_t(pc) - end_;          \
    ENTER_RUN();                          \
  } while (0)
#define STOP(code)   \
  do {               \
    result = (code); \
    goto stop;       \
  } while (0)

  // Each instruction ends by fetching and jumping to the next one, so that
  // every opcode has its own indirect branch.
// A verified loop takes the next step of the threaded list: the opcode or
// the superinstruction the pass chose for its position. Its index does not
// wait for the step before, so the processor runs ahead.
#define DISPATCH()                                        \
  do {                                                    \
    if (verified) {                                       \
      const pcode_thread_step& t_ = thread[++ti];         \
      step = t_.step;                                     \
      op_pc = t_.position;                                \
      pc = op_pc + 1;                                     \
      op = uint8_t(step);                                 \
      goto* dispatch_labels[step & 0x1FF];                \
    }                                                     \
    op_pc = pc;                                           \
    if (pc >= code_size) FAULT("pc outside the image");   \
    op = code[pc++];                                      \
    goto* dispatch_labels[op];                            \
  } while (0)
// A superinstruction that cannot go on: the checked loop runs the rest of
// the slice from its first instruction (the step after it in the threaded
// list is the one after the whole sequence).
#define RUN_PLAIN() \
  do {              \
    pc = op_pc;     \
    goto to_checked; \
  } while (0)

  // The bodies of the instructions that run fused after another one.
#define BODY_VALUE(width)               \
  do {                                  \
    NEED_A(1);                          \
    uint32_t a_ = astk[--asp];          \
    AT(p_, a_, width, false);           \
    PUSH_I(load_value<width>(p_));      \
  } while (0)
#define BODY_STEP4(delta)                     \
  do {                                        \
    NEED_A(1);                                \
    uint32_t a_ = astk[--asp];                \
    AT(p_, a_, 4, true);                      \
    store_u32(p_, load_u32(p_) + (delta));    \
  } while (0)
#define BODY_BRANCH(when_true)                              \
  do {                                                      \
    NEED(2);                                                \
    NEED_I(1);                                              \
    uint32_t v_ = istk[--isp];                              \
    if ((v_ != 0) == (when_true)) {                         \
      TRANSFER(pc + int16_t(load_u16(code + pc)));          \
    } else {                                                \
      pc += 2;                                              \
    }                                                       \
  } while (0)
#define BODY_CMP_4()                                                    \
  do {                                                                  \
    NEED(1);                                                            \
    NEED_I(2);                                                          \
    uint32_t mask_ = code[pc++];                                        \
    uint32_t b_ = istk[--isp];                                          \
    uint32_t a_ = istk[isp - 1];                                        \
    uint32_t rel_ = (mask_ & 0x80) ? float_relation(as_float(a_), as_float(b_)) \
                                   : int_relation(int32_t(a_), int32_t(b_));    \
    istk[isp - 1] = (rel_ & mask_) != 0;                                \
  } while (0)
#define BODY_INT_OP(expr)              \
  do {                                 \
    NEED_I(2);                         \
    --isp;                             \
    uint32_t b_ = istk[isp];           \
    uint32_t a_ = istk[isp - 1];       \
    istk[isp - 1] = (expr);            \
  } while (0)
#define BODY_DIV_MOD(is_div)                                           \
  do {                                                                 \
    NEED_I(2);                                                         \
    int32_t b_ = int32_t(istk[--isp]);                                 \
    int32_t a_ = int32_t(istk[isp - 1]);                               \
    if (b_ == 0) STOP(E_DIVISION_BY_ZERO);                             \
    /* INT_MIN / -1 has no int result; the processor would trap. */    \
    if (b_ == -1 && a_ == INT32_MIN) STOP(E_OVERFLOW);                 \
    istk[isp - 1] = uint32_t((is_div) ? a_ / b_ : a_ % b_);            \
  } while (0)
#define BODY_FLOAT_OP(sign)                          \
  do {                                               \
    NEED_I(2);                                       \
    float b_ = as_float(istk[--isp]);                \
    float a_ = as_float(istk[isp - 1]);              \
    istk[isp - 1] = float_bits(a_ sign b_);          \
  } while (0)
  // clang-format off
    static void* const dispatch_labels[512] = {
        &&L_P_MIN_2, &&L_P_MIN_1, &&L_P_ZERO, &&L_P_ONE,
        &&L_P_TWO, &&L_P_3, &&L_P_4, &&L_P_5,
        &&L_P_6, &&L_P_7, &&L_P_8, &&L_P_9,
        &&L_P_10, &&L_P_11, &&L_P_12, &&L_P_13,
        &&L_P_14, &&L_P_15, &&L_P_16, &&L_P_CTE1,
        &&L_P_CTE2, &&L_P_CTE3, &&L_P_CTE4, &&L_PF_MIN_ONE,
        &&L_PF_ONE, &&L_PF_TWO, &&L_P_LOAD_CONST, &&L_P_LOAD_GLOBAL1,
        &&L_P_LOAD_GLOBAL2, &&L_P_LOAD_LOCAL_I1, &&L_P_LOAD_LOCAL_I2, &&L_P_LOAD_LOCAL_I3,
        &&L_P_LOAD_LOCAL_A1, &&L_P_LOAD_LOCAL_A2, &&L_P_VALUE_I1, &&L_P_VALUE_I4,
        &&L_P_VALUE_A4, &&L_P_STORE_I1, &&L_P_STORE_I4, &&L_P_STORE_A4,
        &&L_P_STORE_STRING, &&L_P_STORE_BLOCK, &&L_P_BTRUE, &&L_P_BFALSE,
        &&L_P_GOTO, &&L_P_CAND, &&L_P_COR, &&L_P_CMP_4,
        &&L_P_CMP_STR, &&L_P_SWITCH, &&L_P_CALL, &&L_P_RETURN,
        &&L_P_NOT_BOOL, &&L_P_NEG4, &&L_P_NOT4, &&L_P_ADD4,
        &&L_P_SUB4, &&L_P_MUL4, &&L_P_DIV4, &&L_P_MOD4,
        &&L_P_BITAND4, &&L_P_BITOR4, &&L_P_BITXOR4, &&L_P_ASL4,
        &&L_P_ASR4, &&L_P_NEG_FLT4, &&L_P_ADD_FLT4, &&L_P_SUB_FLT4,
        &&L_P_MUL_FLT4, &&L_P_DIV_FLT4, &&L_P_ADD4_TO, &&L_P_SUB4_TO,
        &&L_P_MUL4_TO, &&L_P_DIV4_TO, &&L_P_MOD4_TO, &&L_P_BITAND4_TO,
        &&L_P_BITOR4_TO, &&L_P_BITXOR4_TO, &&L_P_ASL4_TO, &&L_P_ASR4_TO,
        &&L_P_ADD_TO_FLT4, &&L_P_SUB_TO_FLT4, &&L_P_MUL_TO_FLT4, &&L_P_DIV_TO_FLT4,
        &&L_P_INC4, &&L_P_DEC4, &&L_P_DUP_ADDR, &&L_P_INDEX,
        &&L_P_ADD_OFFSET_1, &&L_P_ADD_OFFSET_2, &&L_P_ADD_OFFSET_3, &&L_P_STORE_FIELD_I1,
        &&L_P_STORE_FIELD_I4, &&L_P_STORE_FIELD_STRING, &&L_P_STORE_FIELD_BLOCK, &&L_P_EXPAND_UNC_AGGREGATE,
        &&L_P_CLEAR, &&L_P_ABORT, &&L_P_ASSERT, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default,
        // 256 + pcode_fused_kind
        &&L_default, &&L_FUSED_VAR, &&L_FUSED_ADDR_VAR, &&L_FUSED_STEP,
        &&L_FUSED_VAR_VAR_BRANCH, &&L_FUSED_VAR_K_BRANCH, &&L_FUSED_K_ADD, &&L_FUSED_K_SUB,
        &&L_FUSED_K_MUL, &&L_FUSED_K_DIV, &&L_FUSED_K_MOD, &&L_FUSED_VAR_K_ADD,
        &&L_FUSED_VAR_K_SUB, &&L_FUSED_VAR_K_MUL, &&L_FUSED_VAR_K_DIV, &&L_FUSED_VAR_K_MOD,
        &&L_FUSED_VAR_ADD, &&L_FUSED_VAR_SUB, &&L_FUSED_VAR_MUL, &&L_FUSED_ADD_STORE,
        &&L_FUSED_SUB_STORE, &&L_FUSED_MUL_STORE, &&L_FUSED_ELEMENT, &&L_FUSED_ELEMENT_K,
        &&L_FUSED_STEP_VAR_BRANCH, &&L_FUSED_STEP_K_BRANCH, &&L_FUSED_INDEX, &&L_FUSED_INDEX_K,
        &&L_FUSED_CMP_BRANCH, &&L_FUSED_VAR_STORE, &&L_FUSED_UPDATE, &&L_FUSED_TERM_BRANCH,
        &&L_FUSED_ELEMENTS_BRANCH, &&L_FUSED_ELEMENT_STORE, &&L_FUSED_MOVE, &&L_FUSED_UPDATE_LOOP,
        &&L_FUSED_SWAP_LOOP, &&L_FUSED_THREAD_JOIN, &&L_FUSED_THREAD_LEAVE,
        &&L_FUSED_K_AND, &&L_FUSED_K_OR, &&L_FUSED_K_XOR, &&L_FUSED_K_ASL, &&L_FUSED_K_ASR,
        &&L_FUSED_VAR_K_AND, &&L_FUSED_VAR_K_OR, &&L_FUSED_VAR_K_XOR, &&L_FUSED_VAR_K_ASL,
        &&L_FUSED_VAR_K_ASR, &&L_FUSED_VAR_AND, &&L_FUSED_VAR_OR, &&L_FUSED_VAR_XOR,
        &&L_FUSED_VAR_ASL, &&L_FUSED_VAR_ASR, &&L_FUSED_AND_STORE, &&L_FUSED_OR_STORE,
        &&L_FUSED_XOR_STORE, &&L_FUSED_ASL_STORE, &&L_FUSED_ASR_STORE,
        &&L_FUSED_K_FADD, &&L_FUSED_K_FSUB, &&L_FUSED_K_FMUL, &&L_FUSED_K_FDIV,
        &&L_FUSED_VAR_FADD, &&L_FUSED_VAR_FSUB, &&L_FUSED_VAR_FMUL, &&L_FUSED_VAR_FDIV,
        &&L_FUSED_FADD_STORE, &&L_FUSED_FSUB_STORE, &&L_FUSED_FMUL_STORE, &&L_FUSED_FDIV_STORE,
        &&L_FUSED_ELEMENT_BYTE, &&L_FUSED_ELEMENT_BYTE_K, &&L_FUSED_ELEMENT_SET,
        &&L_FUSED_ELEMENT_TERM, &&L_FUSED_INDEX_TERM, &&L_FUSED_SET_LOOP,
        &&L_FUSED_ELEMENT_BYTE_BRANCH, &&L_FUSED_ASSIGN_TERM,
        &&L_FUSED_TERM_K_BRANCH, &&L_FUSED_GOTO, &&L_FUSED_CALL, &&L_FUSED_FCMP_BRANCH,
        &&L_FUSED_K_FCMP_BRANCH, &&L_FUSED_VAR_VAR_FADD, &&L_FUSED_VAR_VAR_FSUB,
        &&L_FUSED_VAR_VAR_FMUL, &&L_FUSED_VAR_VAR_FDIV, &&L_FUSED_TERM,
        &&L_FUSED_STORE_TO, &&L_FUSED_K_OP_STORE, &&L_FUSED_VAR_FADD_STORE,
        &&L_FUSED_VAR_FSUB_STORE, &&L_FUSED_VAR_FMUL_STORE, &&L_FUSED_VAR_FDIV_STORE,
        &&L_FUSED_VAR_VAR_FMUL_FADD, &&L_FUSED_VAR_VAR_FMUL_FSUB, &&L_FUSED_ADDR_K,
        &&L_FUSED_PRODUCTS_FADD, &&L_FUSED_PRODUCTS_FSUB, &&L_FUSED_VAR_FMUL_VAR_FMUL,
    };
  // clang-format on
  static_assert(FUSED_KIND_COUNT == 101, "a label for every superinstruction");
  DISPATCH();
  // The superinstructions first: they are reached only by their labels.
#include "script/interpreter_fused.inc"
  for (;;) {
    switch (op) {
#include "script/interpreter_ops.inc"
    }
  }

to_checked:
  s.pc = pc;
  s.isp = isp;
  s.csp = csp;
  s.asp = asp;
  s.limit = limit;
  return run_needs_checks;

stop_fault:
  trace_printf("script %u/%u: internal fault at pcode %u (opcode %s): %s\n", context.object_id,
               context.item_nr, op_pc, pcode_name(op_pc < code_size ? code[op_pc] : 255), fault);
  result = E_INTERN_ERROR;
stop:
  s.pc = pc;
  s.isp = isp;
  s.csp = csp;
  s.asp = asp;
  return result;

#undef FAULT
#undef NEED
#undef PUSH_I
#undef NEED_I
#undef PUSH_A
#undef NEED_A
#undef AT
#undef TRANSFER
#undef STOP
#undef DISPATCH
#undef BODY_VALUE
#undef BODY_STEP4
#undef BODY_BRANCH
#undef BODY_CMP_4
#undef BODY_INT_OP
#undef BODY_DIV_MOD
#undef BODY_FLOAT_OP
#undef FUSE_NEXT
#undef FUSE_ADDRESS_USE
#undef FUSE_CONSTANT_USE
#undef FUSE_INT_STEP
#undef FUSE_COMPARE_USE
#undef ENTER_RUN
#undef RUN_PLAIN
}

}  // namespace

int interpret_pcode(loaded_script& script, script_shared_segments& shared,
                    script_run_context& context) {
  const pcode_header& h = script.header;
  pcode_machine m;
  m.base[0] = script.image.data();
  m.base[1] = script.globals.data();
  m.base[2] = shared.work.data();
  m.base[3] = shared.parameters.data();
  m.readable[0] = static_cast<uint32_t>(script.image.size());
  m.readable[1] = static_cast<uint32_t>(script.globals.size());
  m.readable[2] = static_cast<uint32_t>(shared.work.size());
  m.readable[3] = static_cast<uint32_t>(shared.parameters.size());
  m.writable[0] = 0;
  for (int s = 1; s < 4; ++s) m.writable[s] = m.readable[s];
  m.context = &context;

  // The loader keeps the stacks inside their segments; check again here, as
  // the registers may come from a saved run.
  if (uint64_t(h.int_stack_offset) + 4ull * h.int_stack_entries > event_key_offset ||
      uint64_t(h.call_stack_offset) + 4ull * h.call_stack_entries > event_key_offset ||
      uint64_t(h.address_stack_offset) + 4ull * h.address_stack_entries > parameter_segment_size ||
      m.readable[1] != h.globals_size || m.readable[2] != work_segment_size ||
      m.readable[3] != parameter_segment_size) {
    trace_printf("script: segments do not match the image header\n");
    return E_INTERN_ERROR;
  }
  m.int_stack = reinterpret_cast<uint32_t*>(m.base[2] + h.int_stack_offset);
  m.int_capacity = h.int_stack_entries;
  m.call_stack = reinterpret_cast<uint32_t*>(m.base[2] + h.call_stack_offset);
  m.call_capacity = h.call_stack_entries;
  m.address_stack = reinterpret_cast<uint32_t*>(m.base[3] + h.address_stack_offset);
  m.address_capacity = h.address_stack_entries;

  uint8_t* const work = m.base[2];
  run_state s{&m, &h, &script.plan, load_u32(work), load_u32(work + 4), load_u32(work + 8),
              load_u32(work + 12), 0};
  s.limit = int64_t(s.pc) + time_slice_bytes;
  if (s.isp > m.int_capacity || s.csp > m.call_capacity || s.asp > m.address_capacity) {
    trace_printf("script: saved stack pointers beyond the stacks\n");
    return E_INTERN_ERROR;
  }
  // The plan belongs to these very bytes; a record whose image was replaced
  // without it runs checked.
  const pcode_plan& plan = script.plan;
  int result = run_needs_checks;
  if (plan.run_bounds.size() == m.readable[0] && plan.steps.size() == m.readable[0] &&
      plan.thread_index.size() == m.readable[0] &&
      s.pc < m.readable[0] &&
      run_fits(plan.run_bounds[s.pc], s.isp, m.int_capacity, s.asp, m.address_capacity)) {
    result = run_pcode<true>(s);
  }
  if (result == run_needs_checks) result = run_pcode<false>(s);
  store_u32(work, s.pc);
  store_u32(work + 4, s.isp);
  store_u32(work + 8, s.csp);
  store_u32(work + 12, s.asp);
  return result;
}
