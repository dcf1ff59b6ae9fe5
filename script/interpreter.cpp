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
// The loop is made twice. The verified one runs the straight runs the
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
inline uint32_t float_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Relation class of two operands: 1 below, 2 equal, 4 above.
inline uint32_t int_relation(int32_t a, int32_t b) { return a < b ? 1 : (a == b ? 2 : 4); }
inline uint32_t float_relation(float a, float b) {
  return a < b ? 1 : (a > b ? 4 : 2);
}  // NaN: equal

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

uint32_t apply_term_op(uint8_t op, uint32_t a, uint32_t b) {
  switch (op) {
    case TERM_ADD: return a + b;
    case TERM_SUB: return a - b;
    case TERM_MUL: return a * b;
    case TERM_DIV: return uint32_t(int32_t(a) / int32_t(b));  // b above 0
    default: return uint32_t(int32_t(a) % int32_t(b));
  }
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
#define BODY_VALUE_I4()          \
  do {                           \
    NEED_A(1);                   \
    uint32_t a_ = astk[--asp];   \
    AT(p_, a_, 4, false);        \
    PUSH_I(load_u32(p_));        \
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
// Runs the next instruction here when it is opcode, as its own handler would.
#define FUSE_NEXT(opcode, body)                               \
  if (!verified && pc < code_size && code[pc] == (opcode)) { \
    op_pc = pc;                                 \
    op = (opcode);                              \
    ++pc;                                       \
    body;                                       \
    DISPATCH();                                 \
  }
// After the push of address seg:off (seg a constant): its load or its
// increment, where the four bytes lie inside the segment.
#define FUSE_ADDRESS_USE(seg, off)                                   \
  if (!verified && pc < code_size) {                                 \
    const uint64_t end_ = uint64_t(off) + 4;                         \
    if (code[pc] == P_VALUE_I4 && end_ <= segment_readable(seg)) {   \
      op_pc = pc;                                                    \
      op = P_VALUE_I4;                                               \
      ++pc;                                                          \
      --asp;                                                         \
      PUSH_I(load_u32(seg_base[seg] + (off)));                       \
      DISPATCH();                                                    \
    }                                                                \
    if (code[pc] == P_INC4 && end_ <= segment_writable(seg)) {       \
      op_pc = pc;                                                    \
      op = P_INC4;                                                   \
      ++pc;                                                          \
      --asp;                                                         \
      uint8_t* p_ = seg_base[seg] + (off);                           \
      store_u32(p_, load_u32(p_) + 1);                               \
      DISPATCH();                                                    \
    }                                                                \
  }
// After the push of constant c: the arithmetic or compare that takes it
// with the int below, when it can neither fault nor stop.
#define FUSE_INT_STEP(opcode, statement) \
  if (next_ == (opcode)) {               \
    op_pc = pc;                          \
    op = (opcode);                       \
    ++pc;                                \
    --isp;                               \
    statement;                           \
    DISPATCH();                          \
  }
#define FUSE_CONSTANT_USE(c)                                                              \
  if (!verified && pc < code_size && isp >= 2) {                                          \
    const uint32_t c_ = (c);                                                              \
    const uint8_t next_ = code[pc];                                                       \
    FUSE_INT_STEP(P_ADD4, istk[isp - 1] += c_);                                           \
    if (next_ == P_CMP_4 && (verified || pc + 1 < code_size)) {                           \
      op_pc = pc;                                                                         \
      op = P_CMP_4;                                                                       \
      const uint32_t mask_ = code[pc + 1];                                                \
      pc += 2;                                                                            \
      --isp;                                                                              \
      const uint32_t a_ = istk[isp - 1];                                                  \
      const uint32_t rel_ = (mask_ & 0x80) ? float_relation(as_float(a_), as_float(c_))   \
                                           : int_relation(int32_t(a_), int32_t(c_));      \
      istk[isp - 1] = (rel_ & mask_) != 0;                                                \
      FUSE_COMPARE_USE();                                                                 \
      DISPATCH();                                                                         \
    }                                                                                     \
    FUSE_INT_STEP(P_MUL4, istk[isp - 1] *= c_);                                           \
    if (int32_t(c_) > 0) {                                                                \
      FUSE_INT_STEP(P_MOD4, istk[isp - 1] = uint32_t(int32_t(istk[isp - 1]) % int32_t(c_))); \
      FUSE_INT_STEP(P_DIV4, istk[isp - 1] = uint32_t(int32_t(istk[isp - 1]) / int32_t(c_))); \
    }                                                                                     \
    FUSE_INT_STEP(P_SUB4, istk[isp - 1] -= c_);                                           \
  }
// After a compare: its branch.
#define FUSE_COMPARE_USE()                \
  FUSE_NEXT(P_BTRUE, BODY_BRANCH(true));  \
  FUSE_NEXT(P_BFALSE, BODY_BRANCH(false))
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
    };
  // clang-format on
  static_assert(FUSED_KIND_COUNT == 39, "a label for every superinstruction");
  DISPATCH();
  for (;;) {
    switch (op) {
    L_P_MIN_2:
    case P_MIN_2:
    L_P_MIN_1:
    case P_MIN_1:
    L_P_ZERO:
    case P_ZERO:
    L_P_ONE:
    case P_ONE:
    L_P_TWO:
    case P_TWO:
      PUSH_I(int32_t(op) - 2);
      FUSE_CONSTANT_USE(uint32_t(int32_t(op) - 2));
      DISPATCH();
    L_P_3:
    case P_3:
    L_P_4:
    case P_4:
    L_P_5:
    case P_5:
    L_P_6:
    case P_6:
    L_P_7:
    case P_7:
    L_P_8:
    case P_8:
    L_P_9:
    case P_9:
    L_P_10:
    case P_10:
    L_P_11:
    case P_11:
    L_P_12:
    case P_12:
    L_P_13:
    case P_13:
    L_P_14:
    case P_14:
    L_P_15:
    case P_15:
    L_P_16:
    case P_16:
      PUSH_I(int32_t(op) - 2);
      FUSE_CONSTANT_USE(uint32_t(int32_t(op) - 2));
      DISPATCH();
    L_P_CTE1:
    case P_CTE1:
      NEED(1);
      PUSH_I(int32_t(int8_t(code[pc])));
      pc += 1;
      FUSE_CONSTANT_USE(istk[isp - 1]);
      DISPATCH();
    L_P_CTE2:
    case P_CTE2:
      NEED(2);
      PUSH_I(int32_t(int16_t(load_u16(code + pc))));
      pc += 2;
      FUSE_CONSTANT_USE(istk[isp - 1]);
      DISPATCH();
    L_P_CTE3:
    case P_CTE3: {
      NEED(3);
      uint32_t v = load_u24(code + pc);
      PUSH_I(int32_t(v << 8) >> 8);
      pc += 3;
      FUSE_CONSTANT_USE(istk[isp - 1]);
      DISPATCH();
    }
    L_P_CTE4:
    case P_CTE4:
      NEED(4);
      PUSH_I(load_u32(code + pc));
      pc += 4;
      DISPATCH();
    L_PF_MIN_ONE:
    case PF_MIN_ONE:
      PUSH_I(0xBF800000u);
      DISPATCH();
    L_PF_ONE:
    case PF_ONE:
      PUSH_I(0x3F800000u);
      DISPATCH();
    L_PF_TWO:
    case PF_TWO:
      PUSH_I(0x40000000u);
      DISPATCH();
    L_P_LOAD_CONST:
    case P_LOAD_CONST:
      NEED(2);
      PUSH_A(make_script_address(0, load_u16(code + pc)));
      pc += 2;
      DISPATCH();
    L_P_LOAD_GLOBAL1:
    case P_LOAD_GLOBAL1:
      NEED(1);
    {
      const uint32_t offset = code[pc];
      PUSH_A(make_script_address(1, offset));
      pc += 1;
      FUSE_ADDRESS_USE(1, offset);
    }
      DISPATCH();
    L_P_LOAD_GLOBAL2:
    case P_LOAD_GLOBAL2:
      NEED(2);
    {
      const uint32_t offset = load_u16(code + pc);
      PUSH_A(make_script_address(1, offset));
      pc += 2;
      FUSE_ADDRESS_USE(1, offset);
    }
      DISPATCH();
    L_P_LOAD_LOCAL_I1:
    case P_LOAD_LOCAL_I1:
      NEED(1);
    {
      const uint32_t offset = code[pc];
      PUSH_A(make_script_address(2, offset));
      pc += 1;
      FUSE_ADDRESS_USE(2, offset);
    }
      DISPATCH();
    L_P_LOAD_LOCAL_I2:
    case P_LOAD_LOCAL_I2:
      NEED(2);
    {
      const uint32_t offset = load_u16(code + pc);
      PUSH_A(make_script_address(2, offset));
      pc += 2;
      FUSE_ADDRESS_USE(2, offset);
    }
      DISPATCH();
    L_P_LOAD_LOCAL_I3:
    case P_LOAD_LOCAL_I3:
      NEED(3);
    {
      const uint32_t offset = load_u24(code + pc);
      PUSH_A(make_script_address(2, offset));
      pc += 3;
      FUSE_ADDRESS_USE(2, offset);
    }
      DISPATCH();
    L_P_LOAD_LOCAL_A1:
    case P_LOAD_LOCAL_A1:
      NEED(1);
    {
      const uint32_t offset = code[pc];
      PUSH_A(make_script_address(3, offset));
      pc += 1;
      FUSE_ADDRESS_USE(3, offset);
    }
      DISPATCH();
    L_P_LOAD_LOCAL_A2:
    case P_LOAD_LOCAL_A2:
      NEED(2);
    {
      const uint32_t offset = load_u16(code + pc);
      PUSH_A(make_script_address(3, offset));
      pc += 2;
      FUSE_ADDRESS_USE(3, offset);
    }
      DISPATCH();
    L_P_VALUE_I1:
    case P_VALUE_I1: {
      NEED_A(1);
      uint32_t a = astk[--asp];
      AT(p, a, 1, false);
      PUSH_I(*p);
      DISPATCH();
    }
    L_P_VALUE_I4:
    case P_VALUE_I4:
      BODY_VALUE_I4();
      DISPATCH();
    L_P_VALUE_A4:
    case P_VALUE_A4: {
      NEED_A(1);
      uint32_t a = astk[asp - 1];
      AT(p, a, 4, false);
      astk[asp - 1] = load_u32(p);
      DISPATCH();
    }
    L_P_STORE_I1:
    case P_STORE_I1: {
      NEED_A(1);
      NEED_I(1);
      uint32_t a = astk[--asp];
      uint32_t v = istk[--isp];
      AT(p, a, 1, true);
      *p = uint8_t(v);
      DISPATCH();
    }
    L_P_STORE_I4:
    case P_STORE_I4: {
      NEED_A(1);
      NEED_I(1);
      uint32_t a = astk[--asp];
      uint32_t v = istk[--isp];
      AT(p, a, 4, true);
      store_u32(p, v);
      DISPATCH();
    }
    L_P_STORE_A4:
    case P_STORE_A4: {
      NEED_A(2);
      uint32_t a = astk[--asp];
      uint32_t v = astk[--asp];
      AT(p, a, 4, true);
      store_u32(p, v);
      DISPATCH();
    }
    L_P_STORE_STRING:
    case P_STORE_STRING: {
      NEED_A(2);
      NEED_I(1);
      uint32_t s = astk[--asp];
      uint32_t d = astk[--asp];
      uint32_t c = istk[--isp];
      AT(sl, s, 2, false);
      uint32_t n = 2 * uint32_t(load_u16(sl)) + 2;
      if (n > c) STOP(E_STRING_TOO_LONG);
      AT(src, s, n, false);
      AT(dst, d, n, true);
      std::memmove(dst, src, n);
      DISPATCH();
    }
    L_P_STORE_BLOCK:
    case P_STORE_BLOCK: {
      NEED_A(2);
      NEED_I(1);
      uint32_t s = astk[--asp];
      uint32_t d = astk[--asp];
      uint32_t c = istk[--isp];
      AT(src, s, c, false);
      AT(dst, d, c, true);
      std::memmove(dst, src, c);
      DISPATCH();
    }
    L_P_BTRUE:
    case P_BTRUE:
      BODY_BRANCH(true);
      DISPATCH();
    L_P_BFALSE:
    case P_BFALSE:
      BODY_BRANCH(false);
      DISPATCH();
    L_P_GOTO:
    case P_GOTO:
      NEED(2);
      TRANSFER(pc + int16_t(load_u16(code + pc)));
      DISPATCH();
    L_P_CAND:
    case P_CAND:
    L_P_COR:
    case P_COR: {
      NEED(2);
      NEED_I(1);
      uint32_t v = istk[isp - 1];
      if ((v != 0) == (op == P_COR)) {
        TRANSFER(pc + int16_t(load_u16(code + pc)));
      } else {
        --isp;
        pc += 2;
      }
      DISPATCH();
    }
    L_P_CMP_4:
    case P_CMP_4:
      BODY_CMP_4();
      FUSE_COMPARE_USE();
      DISPATCH();
    L_P_CMP_STR:
    case P_CMP_STR: {
      NEED(1);
      NEED_A(2);
      uint32_t mask = code[pc++];
      uint32_t b = astk[--asp];
      uint32_t a = astk[--asp];
      AT(pa, a, 2, false);
      AT(pb, b, 2, false);
      uint32_t la = load_u16(pa), lb = load_u16(pb);
      AT(ca, a, 2 + 2 * la, false);
      AT(cb, b, 2 + 2 * lb, false);
      uint32_t rel = 2;
      uint32_t n = la < lb ? la : lb;
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t ua = load_u16(ca + 2 + 2 * k);
        uint32_t ub = load_u16(cb + 2 + 2 * k);
        if (ua != ub) {
          rel = ua < ub ? 1 : 4;
          break;
        }
      }
      if (rel == 2 && la != lb) rel = la < lb ? 1 : 4;
      PUSH_I((rel & mask) != 0);
      DISPATCH();
    }
    L_P_SWITCH:
    case P_SWITCH: {
      NEED(2);
      NEED_I(1);
      uint32_t n = load_u16(code + pc);
      NEED(2 + 4ull * n + 2ull * (n + 1));
      int32_t v = int32_t(istk[--isp]);
      const uint8_t* cases = code + pc + 2;
      uint32_t i = 0;
      while (i < n && int32_t(load_u32(cases + 4 * i)) != v) ++i;
      uint32_t at = pc + 2 + 4 * n + 2 * i;
      TRANSFER(at + int16_t(load_u16(code + at)));
      DISPATCH();
    }
    L_P_CALL:
    case P_CALL:
      NEED(2);
      if (csp >= ccap) FAULT("push beyond the call stack");
      cstk[csp++] = pc + 2;
      TRANSFER(pc + int16_t(load_u16(code + pc)));
      DISPATCH();
    L_P_RETURN:
    case P_RETURN:
      if (csp == 0) {
        if (isp != 0 || asp != 0) FAULT("the handler returned with values left on a stack");
        STOP(SCRIPT_SUCCESS);
      }
      {
        uint32_t back = cstk[--csp];
        TRANSFER(back);
      }
      DISPATCH();
    L_P_NOT_BOOL:
    case P_NOT_BOOL:
      NEED_I(1);
      istk[isp - 1] = 1 - istk[isp - 1];
      DISPATCH();
    L_P_NEG4:
    case P_NEG4:
      NEED_I(1);
      istk[isp - 1] = 0u - istk[isp - 1];
      DISPATCH();
    L_P_NOT4:
    case P_NOT4:
      NEED_I(1);
      istk[isp - 1] = ~istk[isp - 1];
      DISPATCH();
    L_P_ADD4:
    case P_ADD4:
      BODY_INT_OP(a_ + b_);
      DISPATCH();
    L_P_SUB4:
    case P_SUB4:
      BODY_INT_OP(a_ - b_);
      DISPATCH();
    L_P_MUL4:
    case P_MUL4:
      BODY_INT_OP(a_ * b_);
      DISPATCH();
    L_P_DIV4:
    case P_DIV4:
      BODY_DIV_MOD(true);
      DISPATCH();
    L_P_MOD4:
    case P_MOD4:
      BODY_DIV_MOD(false);
      DISPATCH();
    L_P_BITAND4:
    case P_BITAND4:
      NEED_I(2);
      --isp;
      istk[isp - 1] &= istk[isp];
      DISPATCH();
    L_P_BITOR4:
    case P_BITOR4:
      NEED_I(2);
      --isp;
      istk[isp - 1] |= istk[isp];
      DISPATCH();
    L_P_BITXOR4:
    case P_BITXOR4:
      NEED_I(2);
      --isp;
      istk[isp - 1] ^= istk[isp];
      DISPATCH();
    L_P_ASL4:
    case P_ASL4:
      NEED_I(2);
      --isp;
      istk[isp - 1] <<= (istk[isp] & 31);
      DISPATCH();
    L_P_ASR4:
    case P_ASR4:
      NEED_I(2);
      --isp;
      istk[isp - 1] = uint32_t(int32_t(istk[isp - 1]) >> (istk[isp] & 31));
      DISPATCH();
    L_P_NEG_FLT4:
    case P_NEG_FLT4:
      NEED_I(1);
      istk[isp - 1] ^= 0x80000000u;
      DISPATCH();
    L_P_ADD_FLT4:
    case P_ADD_FLT4:
      BODY_FLOAT_OP(+);
      DISPATCH();
    L_P_SUB_FLT4:
    case P_SUB_FLT4:
      BODY_FLOAT_OP(-);
      DISPATCH();
    L_P_MUL_FLT4:
    case P_MUL_FLT4:
      BODY_FLOAT_OP(*);
      DISPATCH();
    L_P_DIV_FLT4:
    case P_DIV_FLT4:
      BODY_FLOAT_OP(/);
      DISPATCH();
    L_P_ADD4_TO:
    case P_ADD4_TO:
    L_P_SUB4_TO:
    case P_SUB4_TO:
    L_P_MUL4_TO:
    case P_MUL4_TO:
    L_P_DIV4_TO:
    case P_DIV4_TO:
    L_P_MOD4_TO:
    case P_MOD4_TO:
    L_P_BITAND4_TO:
    case P_BITAND4_TO:
    L_P_BITOR4_TO:
    case P_BITOR4_TO:
    L_P_BITXOR4_TO:
    case P_BITXOR4_TO:
    L_P_ASL4_TO:
    case P_ASL4_TO:
    L_P_ASR4_TO:
    case P_ASR4_TO: {
      NEED_I(1);
      NEED_A(1);
      int32_t v = int32_t(istk[--isp]);
      uint32_t a = astk[asp - 1];
      AT(p, a, 4, true);
      uint32_t x = load_u32(p);
      switch (op) {
        case P_ADD4_TO:
          x += uint32_t(v);
          break;
        case P_SUB4_TO:
          x -= uint32_t(v);
          break;
        case P_MUL4_TO:
          x *= uint32_t(v);
          break;
        case P_DIV4_TO:
        case P_MOD4_TO:
          if (v == 0) STOP(E_DIVISION_BY_ZERO);
          if (v == -1 && int32_t(x) == INT32_MIN) STOP(E_OVERFLOW);
          x = uint32_t(op == P_DIV4_TO ? int32_t(x) / v : int32_t(x) % v);
          break;
        case P_BITAND4_TO:
          x &= uint32_t(v);
          break;
        case P_BITOR4_TO:
          x |= uint32_t(v);
          break;
        case P_BITXOR4_TO:
          x ^= uint32_t(v);
          break;
        case P_ASL4_TO:
          x <<= (uint32_t(v) & 31);
          break;
        default:
          x = uint32_t(int32_t(x) >> (uint32_t(v) & 31));
          break;
      }
      --asp;
      store_u32(p, x);
      DISPATCH();
    }
    L_P_ADD_TO_FLT4:
    case P_ADD_TO_FLT4:
    L_P_SUB_TO_FLT4:
    case P_SUB_TO_FLT4:
    L_P_MUL_TO_FLT4:
    case P_MUL_TO_FLT4:
    L_P_DIV_TO_FLT4:
    case P_DIV_TO_FLT4: {
      NEED_I(1);
      NEED_A(1);
      float v = as_float(istk[--isp]);
      uint32_t a = astk[--asp];
      AT(p, a, 4, true);
      float x = as_float(load_u32(p));
      x = op == P_ADD_TO_FLT4   ? x + v
          : op == P_SUB_TO_FLT4 ? x - v
          : op == P_MUL_TO_FLT4 ? x * v
                                : x / v;
      store_u32(p, float_bits(x));
      DISPATCH();
    }
    L_P_INC4:
    case P_INC4:
      BODY_STEP4(1u);
      DISPATCH();
    L_P_DEC4:
    case P_DEC4:
      BODY_STEP4(0xFFFFFFFFu);
      DISPATCH();
    L_P_DUP_ADDR:
    case P_DUP_ADDR: {
      NEED_A(1);
      uint32_t top = astk[asp - 1];
      PUSH_A(top);
      DISPATCH();
    }
    L_P_INDEX:
    case P_INDEX: {
      NEED(6);
      NEED_I(1);
      NEED_A(1);
      uint32_t count = load_u24(code + pc);
      uint32_t size = load_u24(code + pc + 3);
      uint32_t i = istk[--isp];
      if (i >= count) STOP(E_ARRAY_INDEX_OUT_OF_RANGE);
      pc += 6;
      astk[asp - 1] += i * size;
      FUSE_NEXT(P_VALUE_I4, BODY_VALUE_I4());
      DISPATCH();
    }
    L_P_ADD_OFFSET_1:
    case P_ADD_OFFSET_1:
      NEED(1);
      NEED_A(1);
      astk[asp - 1] += code[pc];
      pc += 1;
      DISPATCH();
    L_P_ADD_OFFSET_2:
    case P_ADD_OFFSET_2:
      NEED(2);
      NEED_A(1);
      astk[asp - 1] += load_u16(code + pc);
      pc += 2;
      DISPATCH();
    L_P_ADD_OFFSET_3:
    case P_ADD_OFFSET_3:
      NEED(3);
      NEED_A(1);
      astk[asp - 1] += load_u24(code + pc);
      pc += 3;
      DISPATCH();
    L_P_STORE_FIELD_I1:
    case P_STORE_FIELD_I1: {
      NEED_I(1);
      NEED_A(1);
      uint32_t v = istk[--isp];
      AT(p, astk[asp - 1], 1, true);
      *p = uint8_t(v);
      astk[asp - 1] += 1;
      DISPATCH();
    }
    L_P_STORE_FIELD_I4:
    case P_STORE_FIELD_I4: {
      NEED_I(1);
      NEED_A(1);
      uint32_t v = istk[--isp];
      AT(p, astk[asp - 1], 4, true);
      store_u32(p, v);
      astk[asp - 1] += 4;
      DISPATCH();
    }
    L_P_STORE_FIELD_STRING:
    case P_STORE_FIELD_STRING: {
      NEED_I(1);
      NEED_A(2);
      uint32_t c = istk[--isp];
      uint32_t s = astk[--asp];
      AT(sl, s, 2, false);
      uint32_t n = 2 * uint32_t(load_u16(sl)) + 2;
      if (n > c) STOP(E_STRING_TOO_LONG);
      AT(src, s, n, false);
      AT(dst, astk[asp - 1], n, true);
      std::memmove(dst, src, n);
      astk[asp - 1] += c;
      DISPATCH();
    }
    L_P_STORE_FIELD_BLOCK:
    case P_STORE_FIELD_BLOCK: {
      NEED_I(1);
      NEED_A(2);
      uint32_t c = istk[--isp];
      uint32_t s = astk[--asp];
      AT(src, s, c, false);
      AT(dst, astk[asp - 1], c, true);
      std::memmove(dst, src, c);
      astk[asp - 1] += c;
      DISPATCH();
    }
    L_P_EXPAND_UNC_AGGREGATE:
    case P_EXPAND_UNC_AGGREGATE: {
      NEED(8);
      NEED_A(1);
      uint32_t size = load_u32(code + pc), count = load_u32(code + pc + 4);
      pc += 8;
      uint32_t a = astk[--asp];
      if (count > 1 && size > 0) {
        AT(p, a, uint64_t(size) * count, true);
        // Doubling copies: a damaged image's huge count of tiny elements
        // costs a few calls, not one per element.
        uint64_t filled = size, total = uint64_t(size) * count;
        while (filled < total) {
          uint64_t n = std::min(filled, total - filled);
          std::memcpy(p + filled, p, n);
          filled += n;
        }
      }
      DISPATCH();
    }
    L_P_CLEAR:
    case P_CLEAR: {
      NEED_I(1);
      NEED_A(1);
      uint32_t c = istk[--isp];
      uint32_t a = astk[--asp];
      AT(p, a, c, true);
      std::memset(p, 0, c);
      DISPATCH();
    }
    L_P_ABORT:
    case P_ABORT:
      STOP(E_ABORT_FAILED);
    L_P_ASSERT:
    case P_ASSERT:
      NEED_I(1);
      if (istk[--isp] == 0) STOP(E_ASSERT_FAILED);
      DISPATCH();
    L_default:
    default: {
      // The float built-ins the pass let through a verified run: in line.
      if (verified && pcode_inline_builtin(op)) {
        uint32_t& top = istk[isp - 1];
        const float v = as_float(top);
        if (op == P_ITOF) {
          top = float_bits(builtin_itof(int32_t(top)));
          DISPATCH();
        } else if (op == P_SIN) {
          top = float_bits(builtin_sin(v));
          DISPATCH();
        } else if (op == P_COS) {
          top = float_bits(builtin_cos(v));
          DISPATCH();
        } else if (!(v < 0.0f)) {
          top = float_bits(builtin_sqrt(v));
          DISPATCH();
        }
        // sqrt below 0: the built-in reports its error
      }
      // A built-in: opcode 99 + index, or P_EXTENDED_FUNCTION and index - 156.
      int index;
      if (op == P_EXTENDED_FUNCTION) {
        NEED(2);
        uint32_t sub = load_u16(code + pc);
        pc += 2;
        if (sub >= uint32_t(extended_pcode_count)) FAULT("extended function number above 66");
        index = extended_builtin_first_index + int(sub);
      } else if (op == 255) {
        FAULT("opcode 255");
      } else {
        index = op - first_builtin_pcode;
      }
      const builtin_dispatch& d = dispatch[index];
      if (d.has_count_byte) {
        NEED(1);
        uint32_t count = code[pc++];
        uint32_t ints = count & 15, addresses = count >> 4;
        bool valid = false;
        for (int k = 0; k <= 16 && !valid; ++k) {
          valid = (d.valid_prefixes >> k & 1) && d.prefix_ints[k] == ints &&
                  d.prefix_addresses[k] == addresses;
        }
        if (!valid) FAULT("count byte outside the built-in's range");
        m.count_ints = int(ints);
        m.count_addresses = int(addresses);
      } else {
        m.count_ints = d.full_ints;
        m.count_addresses = d.full_addresses;
      }
      m.pc = pc;
      m.isp = isp;
      m.csp = csp;
      m.asp = asp;
      m.opcode_pc = op_pc;
      m.builtin_index = index;
      m.retry_code = E_TIME_SLICE_EXHAUSTED;
      uint32_t saved_isp = isp, saved_asp = asp;
      int r = d.handler(m);
      if (m.fault != nullptr) {
        fault = m.fault;
        m.fault = nullptr;
        goto stop_fault;
      }
      pc = m.pc;
      isp = m.isp;
      asp = m.asp;
      if (r == 0) {
        ENTER_RUN();
        DISPATCH();
      }
      if (r == builtin_end_run) STOP(SCRIPT_SUCCESS);
      if (r == builtin_retry) {
        // Everything as before the instruction: it runs again on resumption.
        pc = op_pc;
        isp = saved_isp;
        asp = saved_asp;
        STOP(m.retry_code);
      }
      STOP(r);
    }
    }
  }

  // The superinstructions, reached only from a verified run: the stacks and
  // the variables' segments were proven, so each does the stores of its
  // single instructions (stale slots included) without checks.
// (the pass only fuses variables of segments 1 and 2)
#define FUSED_VALUE(address) \
  load_u32(((address) >> 24 == 1 ? globals_base : work_base) + ((address)&0xFFFFFF))
#define FUSED_COMPARE(a, b) ((int_relation(int32_t(a), int32_t(b)) & f.mask) != 0)
// A taken branch of a superinstruction: the slice as in TRANSFER, the
// target's room and list entry from the pass.
#define FUSED_BRANCH(taken)                                               \
  do {                                                                    \
    pc = f.branch_operand;                                                \
    if ((taken) == f.when_true) {                                         \
      const int64_t end_ = pc;                                            \
      pc = f.target;                                                      \
      if (end_ > limit) {                                                 \
        result = E_TIME_SLICE_EXHAUSTED;                                  \
        goto stop;                                                        \
      }                                                                   \
      limit += int64_t(pc) - end_;                                        \
      if (isp - f.target_isp_low > f.target_isp_span ||                   \
          asp - f.target_asp_low > f.target_asp_span)                     \
        goto to_checked;                                                  \
      ti = f.target_index - 1;                                            \
    } else {                                                              \
      pc = op_pc + (step >> 9 & 0x7F);                   \
    }                                \
  } while (0)
// constant; arithmetic
#define FUSED_K_OP(label, expr)                \
  label : {                                    \
    const pcode_fused& f = fused[step >> 16];   \
    const uint32_t b_ = f.constant;            \
    const uint32_t a_ = istk[isp - 1];         \
    istk[isp] = b_;                            \
    istk[isp - 1] = (expr);                    \
    pc = op_pc + (step >> 9 & 0x7F);                               \
    DISPATCH();                                \
  }
// variable; constant; arithmetic
#define FUSED_VAR_K_OP(label, expr)            \
  label : {                                    \
    const pcode_fused& f = fused[step >> 16];   \
    const uint32_t b_ = f.constant;            \
    const uint32_t a_ = FUSED_VALUE(f.address1); \
    astk[asp] = f.address1;                    \
    istk[isp] = (expr);                        \
    istk[isp + 1] = b_;                        \
    ++isp;                                     \
    pc = op_pc + (step >> 9 & 0x7F);                               \
    DISPATCH();                                \
  }
// variable; arithmetic with the int below
#define FUSED_VAR_OP(label, expr)              \
  label : {                                    \
    const pcode_fused& f = fused[step >> 16];   \
    const uint32_t b_ = FUSED_VALUE(f.address1); \
    const uint32_t a_ = istk[isp - 1];         \
    astk[asp] = f.address1;                    \
    istk[isp] = b_;                            \
    istk[isp - 1] = (expr);                    \
    pc = op_pc + (step >> 9 & 0x7F);                               \
    DISPATCH();                                \
  }
// arithmetic; its store at the address below (checked: it comes from the stack)
#define FUSED_OP_STORE(label, expr)                                           \
  label : {                                                                   \
    const uint32_t to_ = astk[asp - 1];                                       \
    const uint32_t seg_ = to_ >> 24, off_ = to_ & 0xFFFFFF;                   \
    if (seg_ > 3 || uint64_t(off_) + 4 > seg_write[seg_]) RUN_PLAIN();        \
    const uint32_t b_ = istk[isp - 1];                                        \
    const uint32_t a_ = istk[isp - 2];                                        \
    istk[isp - 2] = (expr);                                                   \
    store_u32(seg_base[seg_] + off_, istk[isp - 2]);                          \
    isp -= 2;                                                                 \
    --asp;                                                                    \
    pc = op_pc + (step >> 9 & 0x7F);                                                              \
    DISPATCH();                                                               \
  }
// a variable or an element stored to an address or an element: the
// destination out of range runs the whole sequence checked, the source
// out of range from its own position, the destination done
#define FUSED_MOVE_BODY(mf, position) \
  do { \
    uint32_t to = (mf).address1, i = 0; \
    if ((mf).to_element) { \
      i = FUSED_VALUE((mf).address2) + (mf).constant; \
      if (i >= (mf).inside) { \
        pc = (position); \
        goto to_checked; \
      } \
      to = (mf).address1 + i * (mf).size; \
    } \
    /* a plain destination: a variable the pass placed inside its segment */ \
    const uint32_t tseg = to >> 24, toff = to & 0xFFFFFF; \
    astk[asp] = to; \
    if ((mf).to_element) { \
      astk[asp + 1] = (mf).address2; \
      if ((mf).first_constant) istk[isp + 1] = (mf).constant; \
      istk[isp] = i; \
    } \
    uint32_t v; \
    if ((mf).from_element) { \
      const uint32_t j = FUSED_VALUE((mf).index2) + (mf).constant2; \
      const uint32_t at = (mf).base2 + j * (mf).size2; \
      const uint32_t seg = at >> 24, off = at & 0xFFFFFF; \
      if (j >= (mf).inside2) { \
        ++asp; \
        pc = (mf).second; \
        goto to_checked; \
      } \
      astk[asp + 1] = at; \
      astk[asp + 2] = (mf).index2; \
      if ((mf).second_constant) istk[isp + 1] = (mf).constant2; \
      istk[isp] = j; \
      v = load_u32(seg_base[seg] + off); \
    } else { \
      astk[asp + 1] = (mf).base2; \
      v = FUSED_VALUE((mf).base2); \
    } \
    istk[isp] = v; \
    store_u32(seg_base[tseg] + toff, v); \
  } while (0)
  L_FUSED_VAR: {
    const pcode_fused& f = fused[step >> 16];
    astk[asp] = f.address1;
    istk[isp++] = FUSED_VALUE(f.address1);
    pc = op_pc + (step >> 9 & 0x7F);
    DISPATCH();
  }
  L_FUSED_ADDR_VAR: {
    const pcode_fused& f = fused[step >> 16];
    astk[asp] = f.address1;
    astk[asp + 1] = f.address2;
    ++asp;
    istk[isp++] = FUSED_VALUE(f.address2);
    pc = op_pc + (step >> 9 & 0x7F);
    DISPATCH();
  }
  L_FUSED_STEP: {
    const pcode_fused& f = fused[step >> 16];
    astk[asp] = f.address1;
    uint8_t* p = (f.address1 >> 24 == 1 ? globals_base : work_base) + (f.address1 & 0xFFFFFF);
    store_u32(p, load_u32(p) + f.constant);
    pc = op_pc + (step >> 9 & 0x7F);
    DISPATCH();
  }
  // a loop's tail: the step is stored before the compare reads (it may be
  // the same variable)
  L_FUSED_STEP_VAR_BRANCH:
  L_FUSED_STEP_K_BRANCH: {
    const pcode_fused& f = fused[step >> 16];
    uint8_t* p = (f.address3 >> 24 == 1 ? globals_base : work_base) + (f.address3 & 0xFFFFFF);
    const uint32_t stepped = load_u32(p) + f.step;
    store_u32(p, stepped);
    const bool with_variable = (step & 0x1FF) == 256 + FUSED_STEP_VAR_BRANCH;
    // The usual loop compares the variable it steps: no read back.
    const uint32_t a = f.address1 == f.address3 ? stepped : FUSED_VALUE(f.address1);
    // The first value is pushed before the second is read: a local may lie
    // in the int stack's own slots.
    istk[isp] = a;
    const uint32_t b = with_variable ? FUSED_VALUE(f.address2) : f.constant;
    const bool taken = FUSED_COMPARE(a, b);
    astk[asp] = with_variable ? f.address2 : f.address1;
    istk[isp] = taken;
    istk[isp + 1] = b;
    FUSED_BRANCH(taken);
    DISPATCH();
  }
  L_FUSED_VAR_VAR_BRANCH: {
    const pcode_fused& f = fused[step >> 16];
    const uint32_t a = FUSED_VALUE(f.address1);
    istk[isp] = a;  // pushed before the second read, as above
    const uint32_t b = FUSED_VALUE(f.address2);
    const bool taken = FUSED_COMPARE(a, b);
    astk[asp] = f.address2;
    istk[isp] = taken;
    istk[isp + 1] = b;
    FUSED_BRANCH(taken);
    DISPATCH();
  }
  L_FUSED_VAR_K_BRANCH: {
    const pcode_fused& f = fused[step >> 16];
    const uint32_t a = FUSED_VALUE(f.address1);
    const bool taken = FUSED_COMPARE(a, f.constant);
    astk[asp] = f.address1;
    istk[isp] = taken;
    istk[isp + 1] = f.constant;
    FUSED_BRANCH(taken);
    DISPATCH();
  }
  FUSED_K_OP(L_FUSED_K_ADD, a_ + b_)
  FUSED_K_OP(L_FUSED_K_SUB, a_ - b_)
  FUSED_K_OP(L_FUSED_K_MUL, a_ * b_)
  FUSED_K_OP(L_FUSED_K_DIV, uint32_t(int32_t(a_) / int32_t(b_)))
  FUSED_K_OP(L_FUSED_K_MOD, uint32_t(int32_t(a_) % int32_t(b_)))
  FUSED_VAR_K_OP(L_FUSED_VAR_K_ADD, a_ + b_)
  FUSED_VAR_K_OP(L_FUSED_VAR_K_SUB, a_ - b_)
  FUSED_VAR_K_OP(L_FUSED_VAR_K_MUL, a_ * b_)
  FUSED_VAR_K_OP(L_FUSED_VAR_K_DIV, uint32_t(int32_t(a_) / int32_t(b_)))
  FUSED_VAR_K_OP(L_FUSED_VAR_K_MOD, uint32_t(int32_t(a_) % int32_t(b_)))
  FUSED_VAR_OP(L_FUSED_VAR_ADD, a_ + b_)
  FUSED_VAR_OP(L_FUSED_VAR_SUB, a_ - b_)
  FUSED_VAR_OP(L_FUSED_VAR_MUL, a_ * b_)
  // array element: the index out of range or the element outside its
  // segment stop where the single instructions stop
  L_FUSED_ELEMENT:
  L_FUSED_ELEMENT_K: {
    const pcode_fused& f = fused[step >> 16];
    const uint32_t j = FUSED_VALUE(f.address2);
    const uint32_t i = j + f.constant;
    if (i >= f.inside) RUN_PLAIN();  // out of range, or outside the segment
    const uint32_t at = f.address1 + i * f.size;
    const uint32_t seg = at >> 24, off = at & 0xFFFFFF;
    astk[asp] = at;
    astk[asp + 1] = f.address2;
    // The index and the constant are on the int stack before the element
    // is read: the element may be one of those very slots.
    if ((step & 0x1FF) == 256 + FUSED_ELEMENT_K) istk[isp + 1] = f.constant;
    istk[isp] = i;
    istk[isp++] = load_u32(seg_base[seg] + off);
    pc = op_pc + (step >> 9 & 0x7F);
    DISPATCH();
  }
  L_FUSED_CMP_BRANCH: {
    const pcode_fused& f = fused[step >> 16];
    const bool taken = FUSED_COMPARE(istk[isp - 2], istk[isp - 1]);
    istk[isp - 2] = taken;
    isp -= 2;
    FUSED_BRANCH(taken);
    DISPATCH();
  }
  // a variable stored at the address below (checked: it comes from the stack)
  L_FUSED_VAR_STORE: {
    const pcode_fused& f = fused[step >> 16];
    const uint32_t to = astk[asp - 1];
    const uint32_t seg = to >> 24, off = to & 0xFFFFFF;
    if (seg > 3 || uint64_t(off) + 4 > seg_write[seg]) RUN_PLAIN();
    const uint32_t v = FUSED_VALUE(f.address1);
    astk[asp] = f.address1;
    istk[isp] = v;
    --asp;
    store_u32(seg_base[seg] + off, v);
    pc = op_pc + (step >> 9 & 0x7F);
    DISPATCH();
  }
  L_FUSED_INDEX:
  L_FUSED_INDEX_K: {
    const pcode_fused& f = fused[step >> 16];
    const uint32_t i = FUSED_VALUE(f.address2) + f.constant;
    if (i >= f.count) RUN_PLAIN();
    astk[asp] = f.address1 + i * f.size;
    astk[asp + 1] = f.address2;
    ++asp;
    istk[isp] = i;
    if ((step & 0x1FF) == 256 + FUSED_INDEX_K) istk[isp + 1] = f.constant;
    pc = op_pc + (step >> 9 & 0x7F);
    DISPATCH();
  }
  FUSED_OP_STORE(L_FUSED_ADD_STORE, a_ + b_)
  FUSED_OP_STORE(L_FUSED_SUB_STORE, a_ - b_)
  FUSED_OP_STORE(L_FUSED_MUL_STORE, a_ * b_)
  // a = b op term, in the order of the single instructions' stores (a local
  // may lie in the int stack's own slots)
  L_FUSED_UPDATE: {
    const pcode_fused& f = fused[step >> 16];
    astk[asp] = f.address1;
    astk[asp + 1] = f.address2;
    const uint32_t b = FUSED_VALUE(f.address2);
    istk[isp] = b;
    const uint32_t t = run_term(f.term, isp + 1, asp + 1);
    const uint32_t v = apply_term_op(f.op, b, t);
    istk[isp] = v;
    store_u32((f.address1 >> 24 == 1 ? globals_base : work_base) + (f.address1 & 0xFFFFFF), v);
    pc = op_pc + (step >> 9 & 0x7F);
    DISPATCH();
  }
  // An update and its loop's tail. The rounds that go back to the update
  // and leave the slice running run here with both variables in registers;
  // the round that leaves the loop or ends the slice runs as the two
  // superinstructions do, from memory, so every stack slot, the slice's end
  // and the fall-through are theirs. The pass made sure no other variable
  // read overlaps the two or the int stack (they stay as loaded here).
  // A compare, its swap and its loop's tail: the rounds that go back and
  // leave the slice running run here with the stepped variable in a
  // register; the last one runs as the superinstructions do, from memory.
  L_FUSED_SWAP_LOOP: {
    const pcode_fused& e = fused[step >> 16];
    const pcode_fused& t = fused[e.swap_tail];
    if (isp - e.target_isp_low <= e.target_isp_span && asp - e.target_asp_low <= e.target_asp_span &&
        isp - t.target_isp_low <= t.target_isp_span && asp - t.target_asp_low <= t.target_asp_span)
      limit = run_swap_rounds(e, t, globals_base, work_base, istk, isp, astk, asp, limit);
    goto L_FUSED_ELEMENTS_BRANCH;
  }
  L_FUSED_UPDATE_LOOP: {
    const pcode_fused& u = fused[step >> 16];
    const pcode_fused& t = fused[u.loop_tail];
    if (isp - t.target_isp_low <= t.target_isp_span && asp - t.target_asp_low <= t.target_asp_span)
      limit = run_update_rounds(u, t, globals_base, work_base, limit);
    goto L_FUSED_UPDATE;
  }
  // [step;] a variable compared with a term, and the branch
  L_FUSED_TERM_BRANCH: {
    const pcode_fused& f = fused[step >> 16];
    uint32_t a;
    if (f.with_step) {
      uint8_t* p = (f.address3 >> 24 == 1 ? globals_base : work_base) + (f.address3 & 0xFFFFFF);
      const uint32_t stepped = load_u32(p) + f.step;
      store_u32(p, stepped);
      a = f.address1 == f.address3 ? stepped : FUSED_VALUE(f.address1);
    } else {
      a = FUSED_VALUE(f.address1);
    }
    astk[asp] = f.address1;
    istk[isp] = a;
    const uint32_t b = run_term(f.term, isp + 1, asp);
    const bool taken = FUSED_COMPARE(a, b);
    istk[isp] = taken;
    FUSED_BRANCH(taken);
    DISPATCH();
  }
  // two elements compared: the second one out of range runs checked from
  // its own position, the first one done
  L_FUSED_ELEMENTS_BRANCH: {
    const pcode_fused& f = fused[step >> 16];
    const uint32_t i1 = FUSED_VALUE(f.address2) + f.constant;
    if (i1 >= f.inside) RUN_PLAIN();
    const uint32_t at1 = f.address1 + i1 * f.size;
    const uint32_t seg1 = at1 >> 24, off1 = at1 & 0xFFFFFF;
    astk[asp] = at1;
    astk[asp + 1] = f.address2;
    if (f.first_constant) istk[isp + 1] = f.constant;
    istk[isp] = i1;
    const uint32_t e1 = load_u32(seg_base[seg1] + off1);
    istk[isp] = e1;
    const uint32_t i2 = FUSED_VALUE(f.index2) + f.constant2;
    const uint32_t at2 = f.base2 + i2 * f.size2;
    const uint32_t seg2 = at2 >> 24, off2 = at2 & 0xFFFFFF;
    if (i2 >= f.inside2) {
      ++isp;
      pc = f.second;
      goto to_checked;
    }
    astk[asp] = at2;
    astk[asp + 1] = f.index2;
    if (f.second_constant) istk[isp + 2] = f.constant2;
    istk[isp + 1] = i2;
    const uint32_t e2 = load_u32(seg_base[seg2] + off2);
    istk[isp + 1] = e2;
    const bool taken = FUSED_COMPARE(e1, e2);
    istk[isp] = taken;
    if (taken != f.when_true && f.swap) {
      // the swap's three stores and the slots its moves leave last
      store_u32((f.swap_temp >> 24 == 1 ? globals_base : work_base) + (f.swap_temp & 0xFFFFFF), e1);
      store_u32(seg_base[seg1] + off1, e2);
      store_u32(seg_base[seg2] + off2, e1);
      astk[asp] = at2;
      astk[asp + 1] = f.swap_temp;
      astk[asp + 2] = f.index2;
      istk[isp] = e1;
      if (f.second_constant) {
        istk[isp + 1] = f.constant2;
      } else if (f.first_constant) {
        istk[isp + 1] = f.constant;
      }
      ti = f.after_moves_index - 1;
      DISPATCH();
    }
    if (taken != f.when_true && f.moves != 0) {
      // the moves the compare guards (a swap), each as its own step would
      for (uint32_t k = 0; k < f.moves; ++k) {
        const pcode_fused& mf = fused[f.move[k]];
        FUSED_MOVE_BODY(mf, f.move_position[k]);
      }
      ti = f.after_moves_index - 1;
      DISPATCH();
    }
    FUSED_BRANCH(taken);
    DISPATCH();
  }
  // an element stored at the address below (checked: it comes from the
  // stack); anything out of range runs the pair checked
  L_FUSED_ELEMENT_STORE: {
    const pcode_fused& f = fused[step >> 16];
    const uint32_t to = astk[asp - 1];
    const uint32_t tseg = to >> 24, toff = to & 0xFFFFFF;
    if (tseg > 3 || uint64_t(toff) + 4 > seg_write[tseg]) RUN_PLAIN();
    const uint32_t i = FUSED_VALUE(f.address2) + f.constant;
    if (i >= f.inside) RUN_PLAIN();
    const uint32_t at = f.address1 + i * f.size;
    const uint32_t seg = at >> 24, off = at & 0xFFFFFF;
    astk[asp] = at;
    astk[asp + 1] = f.address2;
    if (f.first_constant) istk[isp + 1] = f.constant;
    istk[isp] = i;
    const uint32_t v = load_u32(seg_base[seg] + off);
    istk[isp] = v;
    --asp;
    store_u32(seg_base[tseg] + toff, v);
    pc = op_pc + (step >> 9 & 0x7F);
    DISPATCH();
  }
  // a variable or an element stored to an address or an element: the
  // destination out of range runs the whole sequence checked, the source
  // out of range from its own position, the destination done
  L_FUSED_MOVE: {
    const pcode_fused& f = fused[step >> 16];
    FUSED_MOVE_BODY(f, op_pc);
    pc = op_pc + (step >> 9 & 0x7F);
    DISPATCH();
  }
  L_FUSED_THREAD_JOIN:
    ti = op_pc - 1;  // the entry's position field holds the list index
    DISPATCH();
  L_FUSED_THREAD_LEAVE:
    pc = op_pc;
    goto to_checked;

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
#undef BODY_VALUE_I4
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
#undef FUSED_VALUE
#undef FUSED_COMPARE
#undef FUSED_BRANCH
#undef FUSED_K_OP
#undef FUSED_VAR_K_OP
#undef FUSED_VAR_OP
#undef FUSED_OP_STORE
#undef FUSED_MOVE_BODY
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
