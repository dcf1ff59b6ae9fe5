// Report mode: after a script stopped with a runtime error its unchanged
// source is compiled again; whenever the emitter passes one of the error's
// code positions, the variables visible at that statement are written into
// the report with their values read from the running script's segments.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "script/compiler.h"
#include "script/compiler_internal.h"

// Gives every node its enclosing list and every list its owner node.
void link_syntax_tree(syntax_node* root);

// The banner; keeps the error's positions, code and text and hooks the
// emitter so that each matching position writes its report entry.
void begin_runtime_report(const runtime_error_info& info, uint32_t runtime_error_code,
                          std::u16string& text);
// Unhooks the emitter and forgets the kept information.
void end_runtime_report();

// Name of a runtime result code ("?" outside 0..18).
const char* script_runtime_error_name(uint32_t code);

// The function or event that contains node (none at the root).
syntax_node* enclosing_routine(const syntax_node* node);

// The bytes of a script address: segment = address / 2^24, offset below.
// Empty when the segment does not exist or the offset lies beyond it.
std::span<const uint8_t> resolve_script_address(uint32_t address, const running_script& script);

// Appends the value held in bytes (of the given type) as the report shows
// it; nested arrays and structs indent by 8 more.
void print_script_value(int indent, std::span<const uint8_t> bytes, syntax_node* type,
                        std::u16string& text);
