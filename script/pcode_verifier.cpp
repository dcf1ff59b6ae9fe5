// The load-time pass: straight-run bounds for every position reached from an
// event entry, and the superinstructions the interpreter may take there.
#include "script/pcode_verifier.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "core/little_endian.h"
#include "script/builtin_math.h"
#include "script/instruction_set.h"
#include "script/machine.h"

namespace {

// One decoded instruction.
struct decoded {
  uint32_t length = 0;
  int int_pops = 0, int_pushes = 0, addr_pops = 0, addr_pushes = 0;
  bool ends_run = false;  // no fall-through the pass follows
};

int count_of(const char* kinds, char kind) { return int(std::count(kinds, kinds + std::strlen(kinds), kind)); }

int operand_bytes(const char* operands) {
  int n = 0;
  for (const char* c = operands; *c != 0; ++c) {
    switch (*c) {
      case 'W': case 'w': case 'K': case 'j': case 'x': n += 2; break;
      case 'T': case 't': n += 3; break;
      case 'L': case 'l': n += 4; break;
      case 'S': return -1;  // sized by its table
      default: n += 1; break;
    }
  }
  return n;
}

// False when the bytes at p are no instruction the machine runs unchecked.
bool decode_at(std::span<const uint8_t> code, uint32_t p, decoded& d) {
  const uint64_t size = code.size();
  if (p >= size) return false;
  const uint8_t op = code[p];
  if (op == 255) return false;
  d = decoded{};
  if (pcode_inline_builtin(op) && pcode_table[op].operands[0] == 0) {
    // Run in line by the verified loop: one int in, one out.
    d = decoded{};
    d.length = 1;
    d.int_pops = 1;
    d.int_pushes = 1;
    return true;
  }
  if (op >= first_builtin_pcode) {
    // Built-ins check their own stack use; the run ends at them.
    int n;
    if (op == P_EXTENDED_FUNCTION) {
      if (p + 3ull > size) return false;
      uint32_t sub = load_u16(code.data() + p + 1);
      if (sub >= uint32_t(extended_pcode_count)) return false;
      n = 2 + operand_bytes(extended_pcode_table[sub].operands);
    } else {
      n = operand_bytes(pcode_table[op].operands);
    }
    if (n < 0 || p + 1ull + n > size) return false;
    d.length = 1 + n;
    d.ends_run = true;
    return true;
  }
  const pcode_entry& e = pcode_table[op];
  int n = operand_bytes(e.operands);
  if (op == P_SWITCH) {
    if (p + 3ull > size) return false;
    uint32_t cases = load_u16(code.data() + p + 1);
    n = 2 + 4 * int(cases) + 2 * (int(cases) + 1);
  }
  if (n < 0 || p + 1ull + n > size) return false;
  d.length = 1 + n;
  d.int_pops = count_of(e.consumes, 'i');
  d.addr_pops = count_of(e.consumes, 'a');
  d.int_pushes = count_of(e.produces, 'i');
  d.addr_pushes = count_of(e.produces, 'a');
  d.ends_run = op == P_GOTO || op == P_SWITCH || op == P_CALL || op == P_RETURN || op == P_ABORT;
  return true;
}

// Positions a transfer out of the instruction at p may reach.
template <typename F>
void for_each_target(std::span<const uint8_t> code, uint32_t p, const decoded& d, F&& add) {
  const uint8_t op = code[p];
  auto branch = [&](uint32_t at) { add(at + uint32_t(int32_t(int16_t(load_u16(code.data() + at))))); };
  switch (op) {
    case P_BTRUE: case P_BFALSE: case P_GOTO: case P_CAND: case P_COR:
      branch(p + 1);
      break;
    case P_CALL:
      branch(p + 1);
      add(p + 3);
      break;
    case P_SWITCH: {
      uint32_t cases = load_u16(code.data() + p + 1);
      for (uint32_t i = 0; i <= cases; ++i) branch(p + 3 + 4 * cases + 2 * i);
      break;
    }
    default:
      if (op >= first_builtin_pcode) add(p + d.length);
      break;
  }
}

// Room needed from p on, given the instruction there and the room needed
// after it (zero when the run ends).
uint64_t combine(const decoded& d, uint64_t after) {
  auto side = [](int pops, int pushes, int64_t below_after, int64_t above_after, int64_t& below,
                 int64_t& above) {
    const int64_t net = pushes - pops;
    below = std::max<int64_t>(pops, below_after - net);
    above = std::max<int64_t>(std::max<int64_t>(0, net), net + above_after);
  };
  int64_t ib, ia, ab, aa;
  side(d.int_pops, d.int_pushes, after & 0xFFFF, after >> 16 & 0xFFFF, ib, ia);
  side(d.addr_pops, d.addr_pushes, after >> 32 & 0xFFFF, after >> 48, ab, aa);
  if (ib > 0xFFFE || ia > 0xFFFE || ab > 0xFFFE || aa > 0xFFFE) return pcode_run_unverified;
  return pack_run_bounds(uint32_t(ib), uint32_t(ia), uint32_t(ab), uint32_t(aa));
}

// Superinstruction matching over the checked code.
class fuser {
 public:
  fuser(std::span<const uint8_t> code, const pcode_header& h) : code_(code), h_(h) {}

  // The address pushed by a load at p (segments 1 and 2), and its length.
  bool address_load(uint32_t p, uint32_t& address, uint32_t& length) const {
    if (p >= code_.size()) return false;
    uint32_t seg, n;
    switch (code_[p]) {
      case P_LOAD_GLOBAL1: seg = 1; n = 1; break;
      case P_LOAD_GLOBAL2: seg = 1; n = 2; break;
      case P_LOAD_LOCAL_I1: seg = 2; n = 1; break;
      case P_LOAD_LOCAL_I2: seg = 2; n = 2; break;
      case P_LOAD_LOCAL_I3: seg = 2; n = 3; break;
      default: return false;
    }
    if (p + 1ull + n > code_.size()) return false;
    const uint8_t* o = code_.data() + p + 1;
    uint32_t offset = n == 1 ? o[0] : n == 2 ? load_u16(o) : load_u24(o);
    // Four bytes there must lie in the segment for the value and the step.
    uint32_t limit = seg == 1 ? h_.globals_size : work_segment_size;
    if (uint64_t(offset) + 4 > limit) return false;
    address = make_script_address(seg, offset);
    length = 1 + n;
    return true;
  }
  bool variable(uint32_t p, uint32_t& address, uint32_t& length) const {
    if (!address_load(p, address, length)) return false;
    if (p + length >= code_.size() || code_[p + length] != P_VALUE_I4) return false;
    length += 1;
    return true;
  }
  bool constant(uint32_t p, uint32_t& value, uint32_t& length) const {
    if (p >= code_.size()) return false;
    const uint8_t op = code_[p];
    const uint8_t* o = code_.data() + p + 1;
    const uint64_t left = code_.size() - p - 1;
    if (op <= P_16) {
      value = uint32_t(int32_t(op) - 2);
      length = 1;
    } else if (op == P_CTE1 && left >= 1) {
      value = uint32_t(int32_t(int8_t(o[0])));
      length = 2;
    } else if (op == P_CTE2 && left >= 2) {
      value = uint32_t(int32_t(int16_t(load_u16(o))));
      length = 3;
    } else if (op == P_CTE3 && left >= 3) {
      value = uint32_t(int32_t(load_u24(o) << 8) >> 8);
      length = 4;
    } else if (op == P_CTE4 && left >= 4) {
      value = load_u32(o);
      length = 5;
    } else if (op >= PF_MIN_ONE && op <= PF_TWO) {
      // the float constants' bits
      value = op == PF_MIN_ONE ? 0xBF800000u : op == PF_ONE ? 0x3F800000u : 0x40000000u;
      length = 1;
    } else {
      return false;
    }
    return true;
  }
  // A float compare at p and its branch.
  bool float_compare_branch(uint32_t p, pcode_fused& f) const {
    if (p + 5ull > code_.size() || code_[p] != P_CMP_4 || (code_[p + 1] & 0x80) == 0) return false;
    if (code_[p + 2] != P_BTRUE && code_[p + 2] != P_BFALSE) return false;
    f.mask = code_[p + 1];
    f.when_true = code_[p + 2] == P_BTRUE;
    f.branch_operand = p + 3;
    f.target = p + 3 + uint32_t(int32_t(int16_t(load_u16(code_.data() + p + 3))));
    f.next = p + 5;
    return true;
  }
  // An int compare at p and its branch.
  bool compare_branch(uint32_t p, pcode_fused& f) const {
    if (p + 5ull > code_.size() || code_[p] != P_CMP_4 || (code_[p + 1] & 0x80) != 0) return false;
    if (code_[p + 2] != P_BTRUE && code_[p + 2] != P_BFALSE) return false;
    f.mask = code_[p + 1];
    f.when_true = code_[p + 2] == P_BTRUE;
    f.branch_operand = p + 3;
    f.target = p + 3 + uint32_t(int32_t(int16_t(load_u16(code_.data() + p + 3))));
    f.next = p + 5;
    return true;
  }
  // The arithmetic at p after a constant: kinds in the order ADD SUB MUL DIV MOD.
  int constant_arithmetic(uint32_t p, uint32_t k) const {
    if (p >= code_.size()) return -1;
    switch (code_[p]) {
      case P_ADD4: return 0;
      case P_SUB4: return 1;
      case P_MUL4: return 2;
      case P_DIV4: return int32_t(k) > 0 ? 3 : -1;
      case P_MOD4: return int32_t(k) > 0 ? 4 : -1;
      default: return -1;
    }
  }

  // The bit operation at p: kinds in the order AND OR XOR ASL ASR.
  int bit_operation(uint32_t p) const {
    if (p >= code_.size()) return -1;
    switch (code_[p]) {
      case P_BITAND4: return 0;
      case P_BITOR4: return 1;
      case P_BITXOR4: return 2;
      case P_ASL4: return 3;
      case P_ASR4: return 4;
      default: return -1;
    }
  }
  // The float arithmetic at p: kinds in the order ADD SUB MUL DIV.
  int float_arithmetic(uint32_t p) const {
    if (p >= code_.size()) return -1;
    switch (code_[p]) {
      case P_ADD_FLT4: return 0;
      case P_SUB_FLT4: return 1;
      case P_MUL_FLT4: return 2;
      case P_DIV_FLT4: return 3;
      default: return -1;
    }
  }

  // The arithmetic at p that a variable's link takes.
  int variable_arithmetic(uint32_t p) const {
    if (p >= code_.size()) return -1;
    switch (code_[p]) {
      case P_ADD4: return TERM_ADD;
      case P_SUB4: return TERM_SUB;
      case P_MUL4: return TERM_MUL;
      default: return -1;
    }
  }
  // The bit operation at p as a term's link.
  int bit_link(uint32_t p) const {
    const int k = bit_operation(p);
    return k < 0 ? -1 : TERM_AND + k;
  }
  // A term at p and its length.
  bool term(uint32_t p, pcode_term& t, uint32_t& length) const {
    uint32_t v, n;
    t = pcode_term{};
    if (variable(p, v, n)) {
      t.start_is_variable = true;
    } else if (!constant(p, v, n)) {
      return false;
    }
    t.start = v;
    uint32_t q = p + n;
    while (t.links < pcode_term_links) {
      uint32_t w, m;
      int op;
      if (constant(q, w, m) &&
          ((op = constant_arithmetic(q + m, w)) >= 0 || (op = bit_link(q + m)) >= 0)) {
        t.link_is_variable[t.links] = false;
      } else if (variable(q, w, m) &&
                 ((op = variable_arithmetic(q + m)) >= 0 || (op = bit_link(q + m)) >= 0)) {
        t.link_is_variable[t.links] = true;
      } else {
        break;
      }
      t.link_value[t.links] = w;
      t.link_op[t.links] = uint8_t(op);
      ++t.links;
      q += m + 1;
    }
    length = q - p;
    return true;
  }
  // The superinstruction at p, or FUSED_NONE: the larger ones first.
  pcode_fused_kind match(uint32_t p, pcode_fused& f) const {
    uint32_t a, b, n, m, tl;
    pcode_term t;
    if (address_load(p, a, n)) {
      // a = b op term
      if (variable(p + n, b, m) && term(p + n + m, t, tl)) {
        const uint32_t q = p + n + m + tl;
        int op = variable_arithmetic(q);
        if (op < 0) op = bit_link(q);
        if (op >= 0 && q + 1 < code_.size() && code_[q + 1] == P_STORE_I4) {
          f = pcode_fused{};
          f.address1 = a;
          f.address2 = b;
          f.term = t;
          f.op = uint8_t(op);
          f.next = q + 2;
          return FUSED_UPDATE;
        }
      }
      // a = term
      {
        pcode_fused g;
        uint32_t gl;
        if (stackless_term(p + n, g, gl) && p + n + gl < code_.size() &&
            code_[p + n + gl] == P_STORE_I4) {
          f = g;
          f.address1 = a;
          f.next = p + n + gl + 1;
          return FUSED_ASSIGN_TERM;
        }
      }
      // a loop's tail with a term for its bound
      if (p + n < code_.size() && (code_[p + n] == P_INC4 || code_[p + n] == P_DEC4) &&
          match_term_branch(p + n + 1, f)) {
        f.with_step = true;
        f.address3 = a;
        f.step = code_[p + n] == P_INC4 ? 1u : 0xFFFFFFFFu;
        return FUSED_TERM_BRANCH;
      }
      // two elements compared
      pcode_fused e1, e2;
      const pcode_fused_kind k1 = match_small(p, e1);
      const uint32_t l1 = e1.next - p;
      const pcode_fused_kind k2 =
          k1 == FUSED_ELEMENT || k1 == FUSED_ELEMENT_K ? match_small(p + l1, e2) : FUSED_NONE;
      // a variable or an element stored to an address or an element
      {
        const bool to_element = k1 == FUSED_INDEX || k1 == FUSED_INDEX_K;
        const uint32_t q = to_element ? e1.next : p + n;
        pcode_fused s;
        uint32_t v = 0, vl = 0;
        const pcode_fused_kind ks = match_small(q, s);
        const bool from_element = ks == FUSED_ELEMENT || ks == FUSED_ELEMENT_K;
        const bool from_variable = !from_element && variable(q, v, vl);
        const uint32_t end = from_element ? s.next : q + vl;
        if ((from_element || from_variable) && end < code_.size() && code_[end] == P_STORE_I4 &&
            (to_element || (k1 != FUSED_ELEMENT && k1 != FUSED_ELEMENT_K))) {
          f = to_element ? e1 : pcode_fused{};
          if (!to_element) f.address1 = a;
          f.to_element = to_element;
          f.first_constant = k1 == FUSED_INDEX_K;
          f.from_element = from_element;
          f.second_constant = ks == FUSED_ELEMENT_K;
          f.base2 = from_element ? s.address1 : v;
          f.index2 = s.address2;
          f.constant2 = s.constant;
          f.count2 = s.count;
          f.size2 = s.size;
          f.second = q;
          f.next = end + 1;
          return FUSED_MOVE;
        }
      }
      if ((k1 == FUSED_ELEMENT || k1 == FUSED_ELEMENT_K) && e1.next < code_.size() &&
          code_[e1.next] == P_STORE_I4) {
        f = e1;
        f.first_constant = k1 == FUSED_ELEMENT_K;
        f.next = e1.next + 1;
        return FUSED_ELEMENT_STORE;
      }
      if ((k2 == FUSED_ELEMENT || k2 == FUSED_ELEMENT_K) && compare_branch(e2.next, e1)) {
        f = e1;
        f.first_constant = k1 == FUSED_ELEMENT_K;
        f.second_constant = k2 == FUSED_ELEMENT_K;
        f.base2 = e2.address1;
        f.index2 = e2.address2;
        f.constant2 = e2.constant;
        f.count2 = e2.count;
        f.size2 = e2.size;
        f.second = p + l1;
        return FUSED_ELEMENTS_BRANCH;
      }
    }
    if (match_term_branch(p, f)) return FUSED_TERM_BRANCH;
    // a term compared with a constant
    {
      pcode_term t;
      uint32_t tl, k, kn;
      pcode_fused g;
      if (term(p, t, tl) && t.links != 0 && constant(p + tl, k, kn) && compare_branch(p + tl + kn, g)) {
        f = g;
        f.term = t;
        f.constant = k;
        return FUSED_TERM_K_BRANCH;
      }
      // a term of two links or more, its value pushed
      if (term(p, t, tl) && t.links >= 2) {
        f = pcode_fused{};
        f.term = t;
        f.next = p + tl;
        return FUSED_TERM;
      }
    }
    return match_small(p, f);
  }

  // A variable compared with a term of at least one link, and its branch.
  bool match_term_branch(uint32_t p, pcode_fused& f) const {
    uint32_t a, n, tl;
    pcode_term t;
    if (!variable(p, a, n) || !term(p + n, t, tl) || t.links == 0) return false;
    f = pcode_fused{};
    if (!compare_branch(p + n + tl, f)) return false;
    f.address1 = a;
    f.term = t;
    return true;
  }

  // A term at p of at least one link whose variables all lie outside the
  // int stack; f gets it with its last variable.
  bool stackless_term(uint32_t p, pcode_fused& f, uint32_t& length) const {
    pcode_term t;
    if (!term(p, t, length) || t.links == 0) return false;
    auto in_stack = [&](uint32_t v) {
      const uint64_t o = v & 0xFFFFFF, from = h_.int_stack_offset;
      return v >> 24 == 2 && o + 4 > from && o < from + 4ull * h_.int_stack_entries;
    };
    f.with_step = false;
    if (t.start_is_variable) {
      if (in_stack(t.start)) return false;
      f.with_step = true;
      f.address3 = t.start;
    }
    for (uint32_t k = 0; k < t.links; ++k) {
      if (!t.link_is_variable[k]) continue;
      if (in_stack(t.link_value[k])) return false;
      f.with_step = true;
      f.address3 = t.link_value[k];
    }
    f.term = t;
    return true;
  }

  // After an array's address at p: an index term of at least one link and
  // P_INDEX, then maybe P_VALUE_I4 (f.next past it; f.second past P_INDEX).
  bool indexed_by_term(uint32_t p, pcode_fused& f) const {
    pcode_term t;
    uint32_t tl;
    if (!term(p, t, tl) || t.links == 0) return false;
    const uint32_t at = p + tl;
    if (at + 7ull > code_.size() || code_[at] != P_INDEX) return false;
    auto in_stack = [&](uint32_t v) {
      const uint64_t o = v & 0xFFFFFF, from = h_.int_stack_offset;
      return v >> 24 == 2 && o + 4 > from && o < from + 4ull * h_.int_stack_entries;
    };
    if (t.start_is_variable && in_stack(t.start)) return false;
    for (uint32_t k = 0; k < t.links; ++k) {
      if (t.link_is_variable[k] && in_stack(t.link_value[k])) return false;
    }
    f.term = t;
    // the last variable the term reads, whose address its loads leave
    f.with_step = t.start_is_variable;
    f.address3 = t.start;
    for (uint32_t k = 0; k < t.links; ++k) {
      if (t.link_is_variable[k]) {
        f.with_step = true;
        f.address3 = t.link_value[k];
      }
    }
    f.count = load_u24(code_.data() + at + 1);
    f.size = load_u24(code_.data() + at + 4);
    f.second = at + 7;
    f.next = at + 7 < code_.size() && code_[at + 7] == P_VALUE_I4 ? at + 8 : at + 7;
    return true;
  }

  // The array address load at p (n bytes) indexed by a term.
  pcode_fused_kind element_by_term(uint32_t p, uint32_t n, pcode_fused& f) const {
    pcode_fused g;
    if (!address_load(p, g.address1, n) || !indexed_by_term(p + n, g)) return FUSED_NONE;
    f = g;
    return f.next == f.second ? FUSED_INDEX_TERM : FUSED_ELEMENT_TERM;
  }

  // The pairs and short sequences.
  pcode_fused_kind match_small(uint32_t p, pcode_fused& f) const {
    uint32_t a, b, k, n, m;
    if (variable(p, a, n)) {
      f.address1 = a;
      if (variable(p + n, b, m) && compare_branch(p + n + m, f)) {
        f.address2 = b;
        return FUSED_VAR_VAR_BRANCH;
      }
      if (variable(p + n, b, m) && float_arithmetic(p + n + m) >= 0) {
        f.address2 = b;
        f.next = p + n + m + 1;
        const int first = float_arithmetic(p + n + m), then = float_arithmetic(p + n + m + 1);
        if (first == 2 && (then == 0 || then == 1)) {
          f.next += 1;
          return then == 0 ? FUSED_VAR_VAR_FMUL_FADD : FUSED_VAR_VAR_FMUL_FSUB;
        }
        uint32_t c, d, cn, dn;
        const uint32_t q = f.next;
        if (first == 2 && variable(q, c, cn) && variable(q + cn, d, dn) &&
            float_arithmetic(q + cn + dn) == 2) {
          const int last = float_arithmetic(q + cn + dn + 1);
          if (last == 0 || last == 1) {
            f.address3 = c;
            f.base2 = d;
            f.next = q + cn + dn + 2;
            return last == 0 ? FUSED_PRODUCTS_FADD : FUSED_PRODUCTS_FSUB;
          }
        }
        return pcode_fused_kind(FUSED_VAR_VAR_FADD + first);
      }
      if (constant(p + n, k, m)) {
        f.constant = k;
        if (compare_branch(p + n + m, f)) return FUSED_VAR_K_BRANCH;
        int kind = constant_arithmetic(p + n + m, k);
        if (kind >= 0) {
          f.next = p + n + m + 1;
          return pcode_fused_kind(FUSED_VAR_K_ADD + kind);
        }
        kind = bit_operation(p + n + m);
        if (kind >= 0) {
          f.next = p + n + m + 1;
          return pcode_fused_kind(FUSED_VAR_K_AND + kind);
        }
      }
      if (p + n < code_.size()) {
        const uint8_t op = code_[p + n];
        f.next = p + n + 1;
        if (op == P_ADD4) return FUSED_VAR_ADD;
        if (op == P_SUB4) return FUSED_VAR_SUB;
        if (op == P_MUL4) return FUSED_VAR_MUL;
        if (op == P_STORE_I4) return FUSED_VAR_STORE;
        int kind = bit_operation(p + n);
        if (kind >= 0) return pcode_fused_kind(FUSED_VAR_AND + kind);
        kind = float_arithmetic(p + n);
        if (kind == 2 && variable(p + n + 1, b, m) && float_arithmetic(p + n + 1 + m) == 2 &&
            !(p + n + m + 2 < code_.size() && code_[p + n + m + 2] == P_STORE_I4)) {
          f.address2 = b;
          f.next = p + n + m + 2;
          return FUSED_VAR_FMUL_VAR_FMUL;
        }
        if (kind >= 0 && p + n + 1 < code_.size() && code_[p + n + 1] == P_STORE_I4) {
          f.next = p + n + 2;
          return pcode_fused_kind(FUSED_VAR_FADD_STORE + kind);
        }
        if (kind >= 0) return pcode_fused_kind(FUSED_VAR_FADD + kind);
      }
      f.next = p + n;
      return FUSED_VAR;
    }
    if (address_load(p, a, n)) {
      f.address1 = a;
      if (variable(p + n, b, m)) {
        f.address2 = b;
        uint32_t at = p + n + m, kn = 0;
        f.constant = 0;
        if (constant(at, k, kn) && at + kn < code_.size() && code_[at + kn] == P_ADD4) {
          f.constant = k;
          at += kn + 1;
        }
        if (at + 7ull <= code_.size() && code_[at] == P_INDEX) {
          f.count = load_u24(code_.data() + at + 1);
          f.size = load_u24(code_.data() + at + 4);
          if (at + 7ull < code_.size() && code_[at + 7] == P_VALUE_I4) {
            f.next = at + 8;
            return kn != 0 ? FUSED_ELEMENT_K : FUSED_ELEMENT;
          }
          if (at + 7ull < code_.size() && code_[at + 7] == P_VALUE_I1) {
            f.next = at + 8;
            if (at + 11ull <= code_.size() && (code_[at + 8] == P_BTRUE || code_[at + 8] == P_BFALSE)) {
              f.first_constant = kn != 0;
              f.when_true = code_[at + 8] == P_BTRUE;
              f.branch_operand = at + 9;
              f.target = at + 9 + uint32_t(int32_t(int16_t(load_u16(code_.data() + at + 9))));
              f.next = at + 11;
              return FUSED_ELEMENT_BYTE_BRANCH;
            }
            return kn != 0 ? FUSED_ELEMENT_BYTE_K : FUSED_ELEMENT_BYTE;
          }
          uint32_t c, cn;
          if (constant(at + 7, c, cn) && at + 7ull + cn < code_.size() &&
              (code_[at + 7 + cn] == P_STORE_I1 || code_[at + 7 + cn] == P_STORE_I4)) {
            f.first_constant = kn != 0;
            f.constant2 = c;
            f.op = code_[at + 7 + cn] == P_STORE_I1 ? 1 : 4;
            f.next = at + 7 + cn + 1;
            return FUSED_ELEMENT_SET;
          }
          f.next = at + 7;
          return kn != 0 ? FUSED_INDEX_K : FUSED_INDEX;
        }
        const pcode_fused_kind tk = element_by_term(p, n, f);
        if (tk != FUSED_NONE) return tk;
        // The address alone where its variable starts two products.
        pcode_fused products;
        const pcode_fused_kind pk = match(p + n, products);
        if (pk == FUSED_PRODUCTS_FADD || pk == FUSED_PRODUCTS_FSUB) return FUSED_NONE;
        f.constant = 0;
        f.address2 = b;
        f.next = p + n + m;
        return FUSED_ADDR_VAR;
      }
      const pcode_fused_kind tk = element_by_term(p, n, f);
      if (tk != FUSED_NONE) return tk;
      if (p + n < code_.size() && (code_[p + n] == P_INC4 || code_[p + n] == P_DEC4)) {
        const uint32_t delta = code_[p + n] == P_INC4 ? 1u : 0xFFFFFFFFu;
        pcode_fused tail;
        pcode_fused_kind then = match_small(p + n + 1, tail);
        if (then == FUSED_VAR_VAR_BRANCH || then == FUSED_VAR_K_BRANCH) {
          f = tail;
          f.address3 = a;
          f.step = delta;
          return then == FUSED_VAR_VAR_BRANCH ? FUSED_STEP_VAR_BRANCH : FUSED_STEP_K_BRANCH;
        }
        f.constant = delta;
        f.next = p + n + 1;
        return FUSED_STEP;
      }
      if (p + n < code_.size() && code_[p + n] == P_STORE_I4) {
        f.next = p + n + 1;
        return FUSED_STORE_TO;
      }
      // a destination and a constant that goes on alone (2.0 * x * y)
      pcode_fused alone;
      if (constant(p + n, k, m) && match(p + n, alone) == FUSED_NONE) {
        f.constant = k;
        f.next = p + n + m;
        return FUSED_ADDR_K;
      }
      return FUSED_NONE;
    }
    if (constant(p, k, n)) {
      int link = constant_arithmetic(p + n, k);
      if (link < 0) link = bit_link(p + n);
      if (link >= 0 && p + n + 1 < code_.size() && code_[p + n + 1] == P_STORE_I4) {
        f.constant = k;
        f.op = uint8_t(link);
        f.next = p + n + 2;
        return FUSED_K_OP_STORE;
      }
      if (float_compare_branch(p + n, f)) {
        f.constant = k;
        return FUSED_K_FCMP_BRANCH;
      }
      f.constant = k;
      f.next = p + n + 1;
      int kind = constant_arithmetic(p + n, k);
      if (kind >= 0) return pcode_fused_kind(FUSED_K_ADD + kind);
      kind = bit_operation(p + n);
      if (kind >= 0) return pcode_fused_kind(FUSED_K_AND + kind);
      kind = float_arithmetic(p + n);
      if (kind >= 0) return pcode_fused_kind(FUSED_K_FADD + kind);
      return FUSED_NONE;
    }
    if (compare_branch(p, f)) return FUSED_CMP_BRANCH;
    if (float_compare_branch(p, f)) return FUSED_FCMP_BRANCH;
    if (p + 3ull <= code_.size() && (code_[p] == P_GOTO || code_[p] == P_CALL)) {
      f.when_true = true;
      f.branch_operand = p + 1;
      f.target = p + 1 + uint32_t(int32_t(int16_t(load_u16(code_.data() + p + 1))));
      f.next = p + 3;
      return code_[p] == P_GOTO ? FUSED_GOTO : FUSED_CALL;
    }
    if (p + 1 < code_.size() && code_[p + 1] == P_STORE_I4) {
      f.next = p + 2;
      if (code_[p] == P_ADD4) return FUSED_ADD_STORE;
      if (code_[p] == P_SUB4) return FUSED_SUB_STORE;
      if (code_[p] == P_MUL4) return FUSED_MUL_STORE;
      int kind = bit_operation(p);
      if (kind >= 0) return pcode_fused_kind(FUSED_AND_STORE + kind);
      kind = float_arithmetic(p);
      if (kind >= 0) return pcode_fused_kind(FUSED_FADD_STORE + kind);
    }
    return FUSED_NONE;
  }

 private:
  std::span<const uint8_t> code_;
  const pcode_header& h_;
};

// Lays the chosen steps out along their fall-through, each verified
// position once: positions are taken in order, and each starts a list that
// runs until its straight run ends or it meets a position laid out before.
void lay_out_thread(std::span<const uint8_t> image, pcode_plan& plan) {
  const uint32_t size = static_cast<uint32_t>(image.size());
  constexpr uint32_t none = ~0u;
  plan.thread.clear();
  plan.thread_index.assign(size, none);
  for (uint32_t start = 0; start < size; ++start) {
    if (plan.run_bounds[start] == pcode_run_unverified || plan.thread_index[start] != none) continue;
    uint32_t p = start;
    for (;;) {
      if (p >= size || plan.run_bounds[p] == pcode_run_unverified) {
        // Not reached by a verified fall-through; kept for safety.
        plan.thread.push_back({256u + FUSED_THREAD_LEAVE, p});
        break;
      }
      if (plan.thread_index[p] != none) {
        plan.thread.push_back({256u + FUSED_THREAD_JOIN, plan.thread_index[p]});
        break;
      }
      const uint32_t step = plan.steps[p];
      plan.thread_index[p] = static_cast<uint32_t>(plan.thread.size());
      plan.thread.push_back({step, p});
      if (step >= 256) {
        p += step >> 9 & 0x7F;
        continue;
      }
      decoded d;
      if (!decode_at(image, p, d)) {
        plan.thread.push_back({256u + FUSED_THREAD_LEAVE, p});
        break;
      }
      // Branches not taken fall through; everything else that ends a run
      // enters the next one through its target's index.
      if (d.ends_run || (image[p] >= first_builtin_pcode && !pcode_inline_builtin(image[p]))) break;
      p += d.length;
    }
  }
}

// Whether the 4-byte variables at script addresses a and b share a byte.
bool variables_overlap(uint32_t a, uint32_t b) {
  if (a >> 24 != b >> 24) return false;
  const uint32_t x = a & 0xFFFFFF, y = b & 0xFFFFFF;
  return (x > y ? x - y : y - x) < 4;
}

// Whether the 4-byte variable at script address v shares a byte with the
// int stack (which lies in the work segment).
bool variable_in_int_stack(const pcode_header& header, uint32_t v) {
  const uint64_t at = v & 0xFFFFFF;
  const uint64_t from = header.int_stack_offset, end = from + 4ull * header.int_stack_entries;
  return v >> 24 == 2 && at + 4 > from && at < end;
}

// Marks the terms that add and subtract only, with no variable in the int
// stack (whose slots the single instructions write between their reads).
void sum_terms(const pcode_header& header, pcode_plan& plan) {
  auto in_int_stack = [&](uint32_t v) { return variable_in_int_stack(header, v); };
  for (pcode_fused& f : plan.fused) {
    pcode_term& t = f.term;
    bool summed = true;
    uint32_t sum = 0;
    uint8_t n = 0;
    auto add = [&](uint32_t v, bool variable, uint32_t mask) {
      if (!variable) {
        sum += (v ^ mask) - mask;
        return;
      }
      if (in_int_stack(v)) summed = false;
      if (mask != 0) t.sum_negated = uint8_t(t.sum_negated | 1u << n);
      t.sum_address[n++] = v;
    };
    add(t.start, t.start_is_variable, 0);
    for (uint32_t k = 0; k < t.links; ++k) {
      if (t.link_op[k] != TERM_ADD && t.link_op[k] != TERM_SUB) summed = false;
      add(t.link_value[k], t.link_is_variable[k], t.link_op[k] == TERM_SUB ? ~0u : 0u);
    }
    if (!summed) {
      t.sum_negated = 0;
      continue;
    }
    t.summed = true;
    t.sum = sum;
    t.summed_variables = n;
    if (t.links > 0) t.last_link_is_variable = t.link_is_variable[t.links - 1];
  }
}

// Turns FUSED_UPDATE steps whose fall-through is a loop's tail with its
// step, branching back to the update, into FUSED_UPDATE_LOOP. The loop keeps
// the updated variable and the stepped one in registers between rounds, so
// each other variable it reads must stay apart from both, and none may lie
// in the int stack, which the single instructions write.
void find_update_loops(const pcode_header& header, pcode_plan& plan) {
  const uint32_t size = static_cast<uint32_t>(plan.steps.size());
  auto in_int_stack = [&](uint32_t v) { return variable_in_int_stack(header, v); };
  for (uint32_t p = 0; p < size; ++p) {
    const uint32_t step = plan.steps[p];
    if (step < 256 || (step & 0x1FF) != 256 + FUSED_UPDATE) continue;
    pcode_fused& u = plan.fused[step >> 16];
    if (u.next >= size) continue;
    const uint32_t tail_step = plan.steps[u.next];
    const uint32_t tail_kind = tail_step & 0x1FF;
    if (tail_step < 256) continue;
    const pcode_fused& t = plan.fused[tail_step >> 16];
    pcode_term bound;
    if (tail_kind == 256 + FUSED_STEP_K_BRANCH) {
      bound.start = t.constant;
    } else if (tail_kind == 256 + FUSED_STEP_VAR_BRANCH) {
      bound.start = t.address2;
      bound.start_is_variable = true;
    } else if (tail_kind == 256 + FUSED_TERM_BRANCH && t.with_step) {
      bound = t.term;
    } else {
      continue;
    }
    if (t.target != p) continue;
    const uint32_t x = u.address1, i = t.address3;
    if (variables_overlap(x, i) || in_int_stack(x) || in_int_stack(i)) continue;
    bool apart = true;
    auto read = [&](uint32_t v) {
      if (v == x || v == i) return;
      if (variables_overlap(v, x) || variables_overlap(v, i) || in_int_stack(v)) apart = false;
    };
    auto read_term = [&](const pcode_term& term) {
      if (term.start_is_variable) read(term.start);
      for (uint32_t k = 0; k < term.links; ++k) {
        if (term.link_is_variable[k]) read(term.link_value[k]);
      }
    };
    read(u.address2);
    read_term(u.term);
    read(t.address1);
    read_term(bound);
    if (!apart) continue;
    u.loop_tail = tail_step >> 16;
    u.loop_bound = bound;
    plan.steps[p] = (step & ~0x1FFu) | (256u + FUSED_UPDATE_LOOP);
  }
}

// Turns FUSED_ELEMENT_SET steps whose fall-through is their loop's tail
// into FUSED_SET_LOOP. The rounds keep the index in a register and the
// other values they read as loaded, so the array must reach none of them,
// and none may lie in the int stack, which the single instructions write.
void find_set_loops(const pcode_header& header, pcode_plan& plan) {
  const uint32_t size = static_cast<uint32_t>(plan.steps.size());
  auto in_int_stack = [&](uint32_t v) { return variable_in_int_stack(header, v); };
  auto kind = [&](uint32_t at) { return at < size && plan.steps[at] >= 256 ? plan.steps[at] & 0x1FF : 0u; };
  for (uint32_t p = 0; p < size; ++p) {
    const uint32_t step = plan.steps[p];
    if (kind(p) != 256 + FUSED_ELEMENT_SET) continue;
    pcode_fused& e = plan.fused[step >> 16];
    const uint32_t x = e.address2;
    if (in_int_stack(x) || e.inside == 0) continue;
    // The bytes the stores may reach.
    const uint64_t from = e.address1 & 0xFFFFFF, to = from + uint64_t(e.inside - 1) * e.size + 4;
    auto reached = [&](uint32_t v) {
      const uint64_t o = v & 0xFFFFFF;
      return v >> 24 == e.address1 >> 24 && o + 4 > from && o < to;
    };
    if (reached(x)) continue;
    if (e.address1 >> 24 == 2) {
      const uint64_t s = header.int_stack_offset, t = s + 4ull * header.int_stack_entries;
      if (to > s && from < t) continue;
    }
    bool apart = true;
    auto read = [&](uint32_t v) {
      if (v == x) return;
      if (variables_overlap(v, x) || in_int_stack(v) || reached(v)) apart = false;
    };
    auto read_term = [&](const pcode_term& term) {
      if (term.start_is_variable) read(term.start);
      for (uint32_t k = 0; k < term.links; ++k) {
        if (term.link_is_variable[k]) read(term.link_value[k]);
      }
    };
    uint32_t branch_at = e.next;
    pcode_term update;
    uint8_t op = TERM_ADD;
    uint32_t update_record = ~0u;
    if (kind(e.next) == 256 + FUSED_UPDATE) {
      const pcode_fused& u = plan.fused[plan.steps[e.next] >> 16];
      if (u.address1 != x || u.address2 != x) continue;
      update = u.term;
      op = u.op;
      read_term(update);
      update_record = plan.steps[e.next] >> 16;
      branch_at = u.next;
    }
    const uint32_t tail_kind = kind(branch_at);
    if (tail_kind == 0) continue;
    const pcode_fused& t = plan.fused[plan.steps[branch_at] >> 16];
    if (t.target != p || t.address1 != x) continue;
    pcode_term bound;
    const bool stepped =
        tail_kind == 256 + FUSED_STEP_K_BRANCH || tail_kind == 256 + FUSED_STEP_VAR_BRANCH;
    if (stepped == (update_record != ~0u)) continue;
    if (stepped) {
      if (t.address3 != x) continue;
      update.start = t.step;  // the step as a constant added
    }
    if (tail_kind == 256 + FUSED_STEP_K_BRANCH || tail_kind == 256 + FUSED_VAR_K_BRANCH) {
      bound.start = t.constant;
    } else if (tail_kind == 256 + FUSED_STEP_VAR_BRANCH || tail_kind == 256 + FUSED_VAR_VAR_BRANCH) {
      bound.start = t.address2;
      bound.start_is_variable = true;
      read(t.address2);
    } else {
      continue;
    }
    if (!apart) continue;
    e.term = update;
    e.loop_bound = bound;
    e.loop_tail = update_record;
    e.swap_tail = plan.steps[branch_at] >> 16;
    e.count2 = op;  // the update's arithmetic
    plan.steps[p] = (step & ~0x1FFu) | (256u + FUSED_SET_LOOP);
  }
}

// Whether the guarded moves of e swap its two elements through a variable
// that, like the index variables and the int stack, no element can reach.
bool moves_swap(const pcode_header& header, const pcode_plan& plan, const pcode_fused& e) {
  if (e.moves != 3) return false;
  const pcode_fused& m1 = plan.fused[e.move[0]];
  const pcode_fused& m2 = plan.fused[e.move[1]];
  const pcode_fused& m3 = plan.fused[e.move[2]];
  const bool shapes = !m1.to_element && m1.from_element && m2.to_element && m2.from_element &&
                      m3.to_element && !m3.from_element && m3.base2 == m1.address1;
  if (!shapes) return false;
  struct element {
    uint32_t base, index, constant, count, size;
    bool with_constant;
    bool operator==(const element&) const = default;
  };
  const element first{e.address1, e.address2, e.constant, e.count, e.size, e.first_constant};
  const element second{e.base2, e.index2, e.constant2, e.count2, e.size2, e.second_constant};
  auto source = [](const pcode_fused& m) {
    return element{m.base2, m.index2, m.constant2, m.count2, m.size2, m.second_constant};
  };
  auto destination = [](const pcode_fused& m) {
    return element{m.address1, m.address2, m.constant, m.count, m.size, m.first_constant};
  };
  if (!(source(m1) == first && destination(m2) == first && source(m2) == second &&
        destination(m3) == second))
    return false;
  const uint32_t temp = m1.address1;
  for (uint32_t v : {temp, e.address2, e.index2}) {
    if (variable_in_int_stack(header, v)) return false;
  }
  if (variables_overlap(temp, e.address2) || variables_overlap(temp, e.index2)) return false;
  // The bytes each element may cover, against the temp, the index
  // variables and the int stack.
  const uint64_t stack_from = header.int_stack_offset;
  const uint64_t stack_end = stack_from + 4ull * header.int_stack_entries;
  for (const auto& [base, inside, size] :
       {std::tuple{e.address1, e.inside, e.size}, std::tuple{e.base2, e.inside2, e.size2}}) {
    if (inside == 0) return false;
    const uint64_t from = base & 0xFFFFFF, end = from + uint64_t(inside - 1) * size + 4;
    auto reaches = [&](uint32_t v) {
      const uint64_t at = v & 0xFFFFFF;
      return v >> 24 == base >> 24 && at + 4 > from && at < end;
    };
    if (reaches(temp) || reaches(e.address2) || reaches(e.index2)) return false;
    if (base >> 24 == 2 && stack_end > from && stack_from < end) return false;
  }
  return true;
}

// Gives each FUSED_ELEMENTS_BRANCH the FUSED_MOVE steps its fall-through
// starts with, where the position after them is laid out in the list.
void find_guarded_moves(const pcode_header& header, pcode_plan& plan) {
  const uint32_t size = static_cast<uint32_t>(plan.steps.size());
  auto kind = [&](uint32_t p) { return p < size ? plan.steps[p] & 0x1FF : 0u; };
  for (uint32_t p = 0; p < size; ++p) {
    if (kind(p) != 256 + FUSED_ELEMENTS_BRANCH || plan.thread_index[p] == ~0u) continue;
    pcode_fused& f = plan.fused[plan.steps[p] >> 16];
    uint32_t q = f.next;
    uint8_t n = 0;
    while (n < pcode_fused::most_moves && kind(q) == 256 + FUSED_MOVE) {
      f.move[n] = plan.steps[q] >> 16;
      f.move_position[n++] = q;
      q += plan.steps[q] >> 9 & 0x7F;
    }
    if (n == 0 || q >= size || plan.run_bounds[q] == pcode_run_unverified ||
        plan.thread_index[q] == ~0u)
      continue;
    f.moves = n;
    f.after_moves_index = plan.thread_index[q];
    if (moves_swap(header, plan, f)) {
      f.swap = true;
      f.swap_temp = plan.fused[f.move[0]].address1;
    }
  }
}

// Turns FUSED_ELEMENTS_BRANCH steps with a swap into FUSED_SWAP_LOOP where
// the not-swapping branch and the swap both go on at a loop's tail that
// steps the variable indexing both elements, compares it with a term and
// branches back. The rounds keep the stepped variable in a register and
// the term's variables as loaded: each must stay apart from it, the swap's
// temp, the elements and the int stack.
void find_swap_loops(const pcode_header& header, pcode_plan& plan) {
  const uint32_t size = static_cast<uint32_t>(plan.steps.size());
  for (uint32_t p = 0; p < size; ++p) {
    const uint32_t step = plan.steps[p];
    if (step < 256 || (step & 0x1FF) != 256 + FUSED_ELEMENTS_BRANCH) continue;
    pcode_fused& e = plan.fused[step >> 16];
    if (!e.swap) continue;
    const uint32_t after_moves = e.move_position[2] + (plan.steps[e.move_position[2]] >> 9 & 0x7F);
    if (e.target >= size || e.target != after_moves) continue;
    const uint32_t tail_step = plan.steps[e.target];
    if (tail_step < 256 || (tail_step & 0x1FF) != 256 + FUSED_TERM_BRANCH) continue;
    const pcode_fused& t = plan.fused[tail_step >> 16];
    const uint32_t j = t.address3;
    if (!t.with_step || t.target != p || t.address1 != j || e.address2 != j || e.index2 != j) continue;
    // j itself is apart from the temp, the elements and the int stack (the
    // swap's own rule); the term's other variables must be too.
    bool apart = true;
    auto reaches = [&](uint32_t base, uint32_t inside, uint32_t element, uint32_t v) {
      const uint64_t from = base & 0xFFFFFF, end = from + uint64_t(inside - 1) * element + 4;
      const uint64_t at = v & 0xFFFFFF;
      return v >> 24 == base >> 24 && at + 4 > from && at < end;
    };
    auto read = [&](uint32_t v) {
      if (v == j) return;
      if (variables_overlap(v, j) || variables_overlap(v, e.swap_temp) ||
          variable_in_int_stack(header, v) || reaches(e.address1, e.inside, e.size, v) ||
          reaches(e.base2, e.inside2, e.size2, v))
        apart = false;
    };
    if (t.term.start_is_variable) read(t.term.start);
    for (uint32_t k = 0; k < t.term.links; ++k) {
      if (t.term.link_is_variable[k]) read(t.term.link_value[k]);
    }
    if (!apart) continue;
    e.swap_tail = tail_step >> 16;
    plan.steps[p] = (step & ~0x1FFu) | (256u + FUSED_SWAP_LOOP);
    if (plan.thread_index[p] != ~0u) plan.thread[plan.thread_index[p]].step = plan.steps[p];
  }
}

}  // namespace

void verify_pcode_image(std::span<const uint8_t> image, const pcode_header& header,
                        pcode_plan& plan) {
  const uint32_t size = static_cast<uint32_t>(image.size());
  plan.run_bounds.assign(size, pcode_run_unverified);
  plan.steps.assign(size, 0);
  plan.fused.clear();
  std::vector<uint8_t> done(size, 0);
  std::vector<uint32_t> work, path;
  auto add = [&](uint32_t p) {
    if (p < size && !done[p]) work.push_back(p);
  };
  const uint32_t slots = std::min<uint32_t>(header.event_slots, (size - pcode_header_size) / 2);
  for (uint32_t e = 0; e < slots; ++e) {
    uint32_t entry = load_u16(image.data() + pcode_header_size + 2 * e);
    if (entry != 0) add(entry);
  }
  while (!work.empty()) {
    uint32_t p = work.back();
    work.pop_back();
    path.clear();
    bool valid = true;
    uint64_t after = 0;
    decoded d;
    // Forward along the fall-through until a run ends or meets a position
    // already done (runs only move forward, so they cannot loop).
    for (;;) {
      if (p >= size) {
        valid = false;
        break;
      }
      if (done[p]) {
        after = plan.run_bounds[p];
        valid = after != pcode_run_unverified;
        break;
      }
      if (!decode_at(image, p, d)) {
        valid = false;
        break;
      }
      path.push_back(p);
      for_each_target(image, p, d, add);
      if (d.ends_run) break;
      p += d.length;
    }
    // Back along it: each position needs its instruction's room and the
    // room of the rest of the run.
    for (size_t i = path.size(); i-- > 0;) {
      const uint32_t q = path[i];
      done[q] = 1;
      if (!valid) continue;
      decoded here;
      (void)decode_at(image, q, here);
      after = combine(here, here.ends_run ? 0 : after);
      if (after == pcode_run_unverified) valid = false;
      plan.run_bounds[q] = after;
    }
  }
  fuser f(image, header);
  for (uint32_t p = 0; p < size; ++p) {
    if (plan.run_bounds[p] == pcode_run_unverified) continue;
    pcode_fused operands;
    pcode_fused_kind kind = f.match(p, operands);
    if (kind == FUSED_NONE || plan.fused.size() > 0xFFFF) {
      plan.steps[p] = image[p];
    } else {
      plan.steps[p] = uint32_t(plan.fused.size()) << 16 | (operands.next - p) << 9 | (256u + kind);
      plan.fused.push_back(operands);
    }
  }
  // Elements of the indexed kinds: their base addresses come from address
  // loads (segments 1 and 2).
  auto inside = [&](uint32_t base, uint32_t count, uint32_t size) -> uint32_t {
    const uint64_t off = base & 0xFFFFFF;
    const uint64_t bytes = base >> 24 == 1 ? header.globals_size : work_segment_size;
    if (off + 4 > bytes) return 0;
    if (size == 0) return count;
    return uint32_t(std::min<uint64_t>(count, (bytes - off - 4) / size + 1));
  };
  for (pcode_fused& f : plan.fused) {
    f.inside = inside(f.address1, f.count, f.size);
    f.inside2 = inside(f.base2, f.count2, f.size2);
  }
  sum_terms(header, plan);
  find_update_loops(header, plan);
  find_set_loops(header, plan);
  lay_out_thread(image, plan);
  find_guarded_moves(header, plan);
  find_swap_loops(header, plan);
  const uint64_t icap = header.int_stack_entries, acap = header.address_stack_entries;
  for (pcode_fused& f : plan.fused) {
    if (f.target >= size || plan.run_bounds[f.target] == pcode_run_unverified) continue;
    const uint64_t b = plan.run_bounds[f.target];
    const uint64_t ilow = b & 0xFFFF, ihigh = b >> 16 & 0xFFFF, alow = b >> 32 & 0xFFFF,
                   ahigh = b >> 48;
    if (ilow + ihigh > icap || alow + ahigh > acap) continue;
    f.target_index = plan.thread_index[f.target];
    f.target_isp_low = uint32_t(ilow);
    f.target_isp_span = uint32_t(icap - ihigh - ilow);
    f.target_asp_low = uint32_t(alow);
    f.target_asp_span = uint32_t(acap - ahigh - alow);
  }
}
