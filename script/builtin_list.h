// The one list of built-in functions. The compiler declares each entry (its
// index is its pcode: 99 + index below 155, P_EXTENDED_FUNCTION sub-operation
// index - 156 from 156 on) and the script machine builds its dispatch from
// the same entries by name, so the two cannot drift apart.
#pragma once

#include "script/instruction_set.h"

struct builtin_declaration {
  const char16_t* name;
  const char16_t* result;
  int minimum;                 // -1: every parameter is required (no count byte)
  const char16_t* parameters;  // "[out|ref] type name, ..."
};

constexpr int builtin_placeholder_index = 155;  // declared, but has no pcode

extern const builtin_declaration builtin_declarations[builtin_declaration_count];
