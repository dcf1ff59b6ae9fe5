// Reference counts of stored containers as world rows take and drop them:
// page 0 of level 0 holds the count; a count that falls to 0 queues the
// container for the deletion pass (ASYNC_DELETE3). Inside the caller's
// transaction. A signature of sixteen zero bytes names no container.
#pragma once

#include <cstdint>

bool signature_is_zero(const uint8_t signature[16]);
// Page 0 of (typ, signature) is stored; true for the zero signature.
bool container_is_stored(uint8_t typ, const uint8_t signature[16]);
// One reference more or less. The container must be stored: callers check
// outside input with container_is_stored first; a missing one here is a
// broken invariant between the world's tables.
void update_server_container_references(uint8_t typ, const uint8_t signature[16], bool add);
// The release of a reference that a deleted container's content held: the
// same as update_server_container_references(typ, signature, false), but a
// container that is not stored, or whose count is already 0, is traced and
// left alone (false): what older contents name cannot stop the deletion
// pass. true when a reference was dropped.
bool release_named_container_reference(uint8_t typ, const uint8_t signature[16]);
