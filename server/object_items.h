// The server's side of object items: a new or changed item is set up (its
// content counted, a script compiled, its image stored under its digest,
// its slot made, its listener and owner-login rows written and START
// queued), and the channel-6 requests that list, add, change and delete
// items and fetch a script's listing. Runs on the world channel thread,
// inside the caller's transaction.
#pragma once

#include <cstdint>
#include <span>

#include "script/compiler.h"

// Items-changed event of the script language.
inline constexpr uint32_t SCRIPT_EVENT_ITEMS_CHANGED = 17;

// Prepares the row of a new or changed item; the row's state and weight
// (and for a compiled script its image signature) are set. A compile error
// lands in error (zero-padded; all zero when none). do_not_start: a
// script item stays stopped (state 1, weight 1). The content container must
// be stored (callers test outside input first).
void setup_object_item(uint8_t* row, std::span<char, compile_error_text_size> error,
                       bool do_not_start);

// The LISTENERS2 row of a script item that handles LISTEN: range 256,
// every speaker ("*").
void register_script_listener(const uint8_t* row);

// ITEMS_CHANGED to every script of the object.
void queue_items_changed_event(uint32_t object_id);

// Before anything of a request is written: the type is a container type,
// the content is stored. false with a trace line naming the handler.
bool object_item_content_acceptable(int32_t session, const char* handler, uint8_t type,
                                    const uint8_t content[16]);
