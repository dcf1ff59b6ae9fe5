// The pcode image: the stored, compiled form of one script, and the last two
// phases of a compilation that make it from the code buffer (constants placed
// after the code, then the header and the event entry table).
//
// Layout (little-endian; positions from the start of the image):
//    0  u32 version (1)               24  u32 call stack offset (work)
//    4  u32 image size                28  u32 address stack offset (param)
//    8  u32 globals size              32  u32 int stack entries I
//   12  u32 work segment size         36  u32 call stack entries K
//   16  u32 parameter segment size    40  u32 address stack entries P
//   20  u32 int stack offset (work)   44  u32 event slots S (even, >= 2)
//   48  u16 entry position per event index 0..S-1 (0 = no handler)
//   48 + 2S  code, then the referenced constants, then zero padding to a
//            multiple of 16.
// Work segment: 16 register bytes, the frames (up to A0), the int stack, the
// call stack. Parameter segment: the address frames (up to A1), the address
// stack. Each stack entry is 4 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "script/emitter.h"

constexpr uint32_t pcode_version = 1;
constexpr uint32_t pcode_header_size = 48;
constexpr uint32_t pcode_event_count = 30;
constexpr uint32_t pcode_register_bytes = 16;
constexpr uint32_t pcode_image_limit = 65536;
constexpr uint32_t pcode_work_limit = 0x100000;

inline constexpr char image_too_large_text[] =
    "out of memory : script code + constants + global variables + parameters are too large";
inline constexpr char locals_too_large_text[] = "out of memory : local variables are too large";

// Results of the image checks.
constexpr int pcode_image_too_large = -1;
constexpr int pcode_locals_too_large = -2;

struct pcode_header {
  uint32_t version = pcode_version;
  uint32_t image_size = 0;
  uint32_t globals_size = 0;
  uint32_t work_segment_size = 0;
  uint32_t parameter_segment_size = 0;
  uint32_t int_stack_offset = 0;
  uint32_t call_stack_offset = 0;
  uint32_t address_stack_offset = 0;
  uint32_t int_stack_entries = 0;
  uint32_t call_stack_entries = 0;
  uint32_t address_stack_entries = 0;
  uint32_t event_slots = 0;
};

// What the header is computed from.
struct pcode_layout {
  uint32_t content_size = 0;  // header, event table, code and constants
  uint32_t globals_size = 0;
  uint32_t work_end = 0;     // A0: largest frame end in the work area
  uint32_t address_end = 0;  // A1: largest frame end in the address area
  stack_depths maxima;       // I, P, K
  uint32_t event_slots = 0;
};

// One constant of the compilation: its bytes and the code positions of the
// u16 operands that receive its image offset (none: not stored).
struct image_constant {
  std::span<const uint8_t> bytes;
  std::span<const uint32_t> references;
};

uint32_t round16(uint64_t x);

// S from the declared flags of the 30 events.
uint32_t count_event_slots(std::span<const bool> declared);

// Appends the 48 header bytes and S zero entries to the empty code buffer.
void reserve_image_header(uint32_t event_slots);

// Appends the constants that have references (longest first, sharing
// identical byte runs) and patches every reference. Returns 0, or
// pcode_image_too_large when an offset would not fit its u16 operand.
int place_constant_objects(std::span<image_constant> constants);

// The image offset of an identical byte run in the constant area that starts
// at area_start, or of the bytes newly appended.
uint32_t add_constant_bytes(std::span<const uint8_t> bytes, uint32_t area_start);

void patch_u16(uint32_t value, uint32_t position);
void write_pcode_bytes(uint32_t position, std::span<const uint8_t> bytes);

pcode_header compute_pcode_header(const pcode_layout& layout);
// 0, pcode_image_too_large or pcode_locals_too_large.
int check_pcode_limits(const pcode_header& header);

// Computes and checks the header; on success writes it and the declared
// entries over the reserved bytes and cuts the buffer to the image size.
// entries[i] is used for every declared event i.
int build_pcode_header(const pcode_layout& layout, std::span<const bool> declared,
                       std::span<const uint32_t> entries);

// A zero-filled array of exactly size bytes holding the buffer's first bytes;
// it replaces the code buffer.
void copy_pcode_image(uint32_t size);

// Reads the header of a stored image; -1 unless the image is longer than the
// header, has version 1 and its size word equals its length.
int read_pcode_header(std::span<const uint8_t> image, pcode_header& header);

// The checks the script machine makes when it loads an image, and the
// invariants every image of this compiler holds beyond them (sizes rounded
// to 16, stacks where the sizes put them, the limits, entries inside the
// code). 0, or -1 with what failed in *reason.
int check_pcode_image(std::span<const uint8_t> image, const char** reason);
