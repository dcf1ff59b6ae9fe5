// The load-time pass over a pcode image that lets the interpreter run
// without its per-instruction checks where they cannot fail.
//
// A straight run is the code from a position through fall-through (past
// branches not taken) to the first goto, switch, call, return, abort or
// built-in. For each position the pass decodes the straight run from there
// and keeps how deep it pops below its start and how high it pushes above,
// for both stacks. At run time a position reached by a transfer, after a
// built-in or at the start of a slice is entered unchecked only when the
// current stack depths leave room for its whole straight run; every operand
// and fall-through inside the run was decoded here, so none can leave the
// image. Anything else (a run that reaches undecodable bytes, a target
// outside the code, stacks too full) runs the checked interpreter, which
// stops with the same codes and trace lines as always.
//
// The pass also picks superinstructions: common sequences of the compiler's
// output (a variable's value, a variable compared and branched on, a
// constant and its arithmetic) that run in one step with the exact stores of
// the single instructions, stale stack slots included.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "script/pcode_image.h"

// Room a straight run needs, as four 16-bit fields: int pops below the start,
// int pushes above it, then the same for the address stack.
constexpr uint64_t pcode_run_unverified = ~0ull;  // asks for more than any address stack

constexpr uint64_t pack_run_bounds(uint32_t int_below, uint32_t int_above, uint32_t addr_below,
                                   uint32_t addr_above) {
  return uint64_t(int_below) | uint64_t(int_above) << 16 | uint64_t(addr_below) << 32 |
         uint64_t(addr_above) << 48;
}

// Whether a straight run with these bounds fits the stacks at these depths.
inline bool run_fits(uint64_t b, uint32_t isp, uint32_t icap, uint32_t asp, uint32_t acap) {
  return isp >= uint32_t(b & 0xFFFF) && uint64_t(isp) + uint32_t(b >> 16 & 0xFFFF) <= icap &&
         asp >= uint32_t(b >> 32 & 0xFFFF) && uint64_t(asp) + uint32_t(b >> 48) <= acap;
}

// Superinstructions. Each names the single instructions it stands for.
enum pcode_fused_kind : uint8_t {
  FUSED_NONE,
  FUSED_VAR,             // load address; P_VALUE_I4
  FUSED_ADDR_VAR,        // load address; FUSED_VAR
  FUSED_STEP,            // load address; P_INC4 / P_DEC4
  FUSED_VAR_VAR_BRANCH,  // FUSED_VAR; FUSED_VAR; P_CMP_4 (int); P_BTRUE / P_BFALSE
  FUSED_VAR_K_BRANCH,    // FUSED_VAR; constant; P_CMP_4 (int); P_BTRUE / P_BFALSE
  FUSED_K_ADD,           // constant; P_ADD4 (and so on below)
  FUSED_K_SUB,
  FUSED_K_MUL,
  FUSED_K_DIV,  // constant above 0
  FUSED_K_MOD,  // constant above 0
  FUSED_VAR_K_ADD,  // FUSED_VAR; constant; P_ADD4 (and so on below)
  FUSED_VAR_K_SUB,
  FUSED_VAR_K_MUL,
  FUSED_VAR_K_DIV,  // constant above 0
  FUSED_VAR_K_MOD,  // constant above 0
  FUSED_VAR_ADD,    // FUSED_VAR; P_ADD4 (and so on below)
  FUSED_VAR_SUB,
  FUSED_VAR_MUL,
  FUSED_ADD_STORE,  // P_ADD4; P_STORE_I4 (and so on below)
  FUSED_SUB_STORE,
  FUSED_MUL_STORE,
  FUSED_ELEMENT,    // load address; FUSED_VAR; P_INDEX; P_VALUE_I4
  FUSED_ELEMENT_K,  // load address; FUSED_VAR; constant; P_ADD4; P_INDEX; P_VALUE_I4
  FUSED_STEP_VAR_BRANCH,  // FUSED_STEP; FUSED_VAR_VAR_BRANCH (a loop's tail)
  FUSED_STEP_K_BRANCH,    // FUSED_STEP; FUSED_VAR_K_BRANCH
  FUSED_INDEX,            // FUSED_ELEMENT without its P_VALUE_I4 (an element stored to)
  FUSED_INDEX_K,          // FUSED_ELEMENT_K without its P_VALUE_I4
  FUSED_CMP_BRANCH,       // P_CMP_4 (int); P_BTRUE / P_BFALSE
  FUSED_VAR_STORE,        // FUSED_VAR; P_STORE_I4
  FUSED_UPDATE,           // load address; FUSED_VAR; a term; P_ADD4 / P_SUB4 / P_MUL4; P_STORE_I4
  FUSED_TERM_BRANCH,      // [load address; P_INC4 / P_DEC4;] FUSED_VAR; a term; P_CMP_4; branch
  FUSED_ELEMENTS_BRANCH,  // FUSED_ELEMENT(_K); FUSED_ELEMENT(_K); P_CMP_4 (int); branch
  FUSED_ELEMENT_STORE,    // FUSED_ELEMENT(_K); P_STORE_I4 (at the address below)
  FUSED_MOVE,  // load address / FUSED_INDEX(_K); FUSED_VAR / FUSED_ELEMENT(_K); P_STORE_I4
  // FUSED_UPDATE whose fall-through is a loop's tail with its step
  // (FUSED_STEP_*_BRANCH, FUSED_TERM_BRANCH) branching back to it, where no
  // variable of the two overlaps another or the int stack
  FUSED_UPDATE_LOOP,
  // FUSED_ELEMENTS_BRANCH with its swap, whose taken branch and fall-through
  // both reach a loop's tail (FUSED_TERM_BRANCH with its step) branching
  // back to it, where both elements are indexed by the stepped variable and
  // nothing the rounds read can be written by them
  FUSED_SWAP_LOOP,
  // Not superinstructions: the two steps of the threaded list that only
  // steer (go on at another list index; hand over to the checked loop).
  FUSED_THREAD_JOIN,
  FUSED_THREAD_LEAVE,
  FUSED_K_AND,  // constant; P_BITAND4 (and so on below: OR XOR ASL ASR)
  FUSED_K_OR,
  FUSED_K_XOR,
  FUSED_K_ASL,
  FUSED_K_ASR,
  FUSED_VAR_K_AND,  // FUSED_VAR; constant; P_BITAND4 (and so on below)
  FUSED_VAR_K_OR,
  FUSED_VAR_K_XOR,
  FUSED_VAR_K_ASL,
  FUSED_VAR_K_ASR,
  FUSED_VAR_AND,  // FUSED_VAR; P_BITAND4 (and so on below)
  FUSED_VAR_OR,
  FUSED_VAR_XOR,
  FUSED_VAR_ASL,
  FUSED_VAR_ASR,
  FUSED_AND_STORE,  // P_BITAND4; P_STORE_I4 (and so on below)
  FUSED_OR_STORE,
  FUSED_XOR_STORE,
  FUSED_ASL_STORE,
  FUSED_ASR_STORE,
  FUSED_K_FADD,  // constant; P_ADD_FLT4 (and so on below: SUB MUL DIV)
  FUSED_K_FSUB,
  FUSED_K_FMUL,
  FUSED_K_FDIV,
  FUSED_VAR_FADD,  // FUSED_VAR; P_ADD_FLT4 (and so on below)
  FUSED_VAR_FSUB,
  FUSED_VAR_FMUL,
  FUSED_VAR_FDIV,
  FUSED_FADD_STORE,  // P_ADD_FLT4; P_STORE_I4 (and so on below)
  FUSED_FSUB_STORE,
  FUSED_FMUL_STORE,
  FUSED_FDIV_STORE,
  FUSED_ELEMENT_BYTE,    // FUSED_INDEX; P_VALUE_I1
  FUSED_ELEMENT_BYTE_K,  // FUSED_INDEX_K; P_VALUE_I1
  // FUSED_INDEX(_K); constant; P_STORE_I1 / P_STORE_I4 (the width in op,
  // the constant stored in constant2)
  FUSED_ELEMENT_SET,
  // load address; a term; P_INDEX; P_VALUE_I4, where no variable of the
  // term lies in the int stack (the index is found before any store)
  FUSED_ELEMENT_TERM,
  FUSED_INDEX_TERM,  // FUSED_ELEMENT_TERM without its P_VALUE_I4
  // FUSED_ELEMENT_SET whose fall-through is a loop's tail stepping its
  // index (FUSED_STEP_*_BRANCH, or FUSED_UPDATE of the index and a
  // FUSED_VAR_*_BRANCH on it) branching back to it, where the array reaches
  // none of the variables the rounds read, and none lies in the int stack
  FUSED_SET_LOOP,
  FUSED_ELEMENT_BYTE_BRANCH,  // FUSED_ELEMENT_BYTE(_K); P_BTRUE / P_BFALSE
  // load address; a term; P_STORE_I4, where no variable of the term lies
  // in the int stack (address3 the term's last variable, with_step set
  // when it has one)
  FUSED_ASSIGN_TERM,
  FUSED_TERM_K_BRANCH,   // a term; constant; P_CMP_4 (int); P_BTRUE / P_BFALSE
  FUSED_GOTO,            // P_GOTO, its target's room and list entry found once
  FUSED_CALL,            // P_CALL, as above
  FUSED_FCMP_BRANCH,     // P_CMP_4 (float); P_BTRUE / P_BFALSE
  FUSED_K_FCMP_BRANCH,   // constant; FUSED_FCMP_BRANCH
  FUSED_VAR_VAR_FADD,    // FUSED_VAR; FUSED_VAR; P_ADD_FLT4 (and so on below)
  FUSED_VAR_VAR_FSUB,
  FUSED_VAR_VAR_FMUL,
  FUSED_VAR_VAR_FDIV,
  FUSED_TERM,  // a term of two links or more: its value pushed
  FUSED_STORE_TO,  // load address; P_STORE_I4 (a parameter taken, a result kept)
  // constant; its arithmetic or bit operation (a term's link, in op);
  // P_STORE_I4 at the address below
  FUSED_K_OP_STORE,
  FUSED_VAR_FADD_STORE,  // FUSED_VAR_FADD; P_STORE_I4 at the address below (and so on)
  FUSED_VAR_FSUB_STORE,
  FUSED_VAR_FMUL_STORE,
  FUSED_VAR_FDIV_STORE,
  FUSED_VAR_VAR_FMUL_FADD,  // FUSED_VAR_VAR_FMUL; P_ADD_FLT4 (a product added to the float below)
  FUSED_VAR_VAR_FMUL_FSUB,  // FUSED_VAR_VAR_FMUL; P_SUB_FLT4
  FUSED_ADDR_K,             // load address; constant (that starts no step of its own)
  FUSED_PRODUCTS_FADD,      // FUSED_VAR_VAR_FMUL; FUSED_VAR_VAR_FMUL_FADD (a second product)
  FUSED_PRODUCTS_FSUB,      // FUSED_VAR_VAR_FMUL; FUSED_VAR_VAR_FMUL_FSUB
  FUSED_VAR_FMUL_VAR_FMUL,  // FUSED_VAR_FMUL twice (not before P_STORE_I4)
  FUSED_KIND_COUNT,
};

// A term of the larger superinstructions: a variable or a constant, then
// up to three links, each a constant and its arithmetic (add, sub, mul, and
// div or mod by a constant above 0) or a variable and add, sub or mul, or
// either of them and a bit operation.
// The bit operations (and, or, xor, shifts by the count modulo 32) link a
// constant or a variable.
enum pcode_term_op : uint8_t {
  TERM_ADD,
  TERM_SUB,
  TERM_MUL,
  TERM_DIV,
  TERM_MOD,
  TERM_AND,
  TERM_OR,
  TERM_XOR,
  TERM_ASL,
  TERM_ASR,
};
constexpr int pcode_term_links = 3;
struct pcode_term {
  uint32_t start = 0;  // an address, or the constant
  uint32_t link_value[pcode_term_links] = {};
  uint8_t links = 0;
  bool start_is_variable = false;
  bool link_is_variable[pcode_term_links] = {};
  uint8_t link_op[pcode_term_links] = {};
  // Set by the pass where every link adds or subtracts and no variable lies
  // in the int stack: the value is then sum plus the variables at
  // sum_address, each negated where its bit of sum_negated is set (wrapping,
  // so the same bits in any order), and only the last of the single
  // instructions' stores stay: the value, the last link's value and the last
  // variable's address.
  bool summed = false;
  bool last_link_is_variable = false;
  uint8_t summed_variables = 0;
  uint8_t sum_negated = 0;
  uint32_t sum = 0;
  uint32_t sum_address[pcode_term_links + 1] = {};
};

// The operands of one superinstruction, read from the code once.
// 256 bytes, so that a record's place is its index shifted.
struct alignas(256) pcode_fused {
  uint32_t address1 = 0;  // script addresses (segment 1 or 2 and offset)
  uint32_t address2 = 0;
  uint32_t constant = 0;  // also the step of FUSED_STEP
  uint32_t next = 0;      // the position after the sequence (a branch not taken)
  uint32_t branch_operand = 0;  // position of the branch distance
  uint32_t target = 0;
  uint32_t count = 0, size = 0;  // of P_INDEX
  uint32_t step = 0;             // of a loop's tail, at address3
  uint32_t address3 = 0;
  uint8_t mask = 0;
  bool when_true = false;
  // The larger superinstructions: the term, the update's arithmetic, and
  // for two elements the second one's operands and position.
  pcode_term term;
  uint8_t op = 0;
  bool with_step = false;
  bool first_constant = false, second_constant = false;
  uint32_t base2 = 0, index2 = 0, constant2 = 0, count2 = 0, size2 = 0, second = 0;
  // FUSED_MOVE: an indexed destination (else address1), an element source
  // (else the variable at base2).
  bool to_element = false, from_element = false;
  // The branch target's entry in the threaded list and the stack depths its
  // straight run fits (isp - low <= span, unsigned; never when the target
  // is not verified), so that a taken branch needs no look-up.
  uint32_t target_index = 0;
  uint32_t target_isp_low = ~0u, target_isp_span = 0, target_asp_low = ~0u, target_asp_span = 0;
  // The element counts whose every element also lies inside its segment
  // (count, count2 clipped), so that one compare checks index and segment.
  uint32_t inside = 0, inside2 = 0;
  // FUSED_UPDATE_LOOP: the tail's operands, and its bound as a term (a
  // constant, a variable or the tail's term).
  uint32_t loop_tail = 0;
  pcode_term loop_bound;
  // FUSED_ELEMENTS_BRANCH: the FUSED_MOVE steps its fall-through starts
  // with (a swap), run in the same step, their positions, and the list entry
  // of the step after them.
  static constexpr int most_moves = 3;
  uint8_t moves = 0;
  uint32_t move[most_moves] = {};
  uint32_t move_position[most_moves] = {};
  uint32_t after_moves_index = 0;
  // The moves are the swap of the two compared elements through the
  // variable at swap_temp (temp = first; first = second; second = temp),
  // and neither element can reach the temp, the index variables or the int
  // stack: the step stores the three values and the moves' last stack slots.
  bool swap = false;
  uint32_t swap_temp = 0;
  // FUSED_SWAP_LOOP: the tail's operands (its bound is its term).
  // FUSED_SET_LOOP: the record of the branch that goes back (loop_tail the
  // update's, when the index is updated by a term).
  uint32_t swap_tail = 0;
};

static_assert(sizeof(pcode_fused) == 256, "the record grew past its shift");

// One step of the threaded list: the step (as in pcode_plan::steps) and the
// position it stands at; for FUSED_THREAD_JOIN, position is the list index
// to go on at.
struct pcode_thread_step {
  uint32_t step = 0;
  uint32_t position = 0;
};

// What the pass found. Empty vectors: nothing verified, every run checked.
struct pcode_plan {
  std::vector<uint64_t> run_bounds;  // per image byte position
  // Per position: the opcode, or 256 + the superinstruction kind in the low
  // 9 bits, the length of its sequence (to a branch not taken) in the next
  // 7, and the index of its operands in fused in the high 16; the next
  // position follows from the step alone, without a load.
  std::vector<uint32_t> steps;
  std::vector<pcode_fused> fused;
  // The steps again, laid out along the fall-through: the step after
  // thread[k] is thread[k + 1], so the interpreter finds it without waiting
  // for the length of the one before. Every verified position has one
  // entry, at thread_index[position]; where a run reaches a position
  // already laid out, a join step goes on there.
  std::vector<pcode_thread_step> thread;
  std::vector<uint32_t> thread_index;  // per image byte position
};

// Fills plan for the image (its header already checked by the loader).
void verify_pcode_image(std::span<const uint8_t> image, const pcode_header& header,
                        pcode_plan& plan);
