// The mesh tables of worn objects: a worn object whose items include a
// script gets a copy of its meshes (one 81-byte entry per mesh) for the
// length of its wear, so that script built-ins can change them; the changed
// entries then go to the wearer and those near it. World thread only; the
// tables sit beside the appearance records, one per (session, slot).
#pragma once

#include <cstdint>
#include <span>

// Entry of 81 bytes.
namespace attachment_mesh_entry {
inline constexpr uint32_t size = 81;
inline constexpr uint32_t set = 0;          // u8: the entry was changed since it was worn
inline constexpr uint32_t changed = 1;      // u8: waits to be sent
inline constexpr uint32_t mesh_bytes = 2;   // 15 bytes from the object's mesh entry at 14
inline constexpr uint32_t position = 3;     // 6 bytes inside them
inline constexpr uint32_t rotation = 9;     // 8 bytes inside them
inline constexpr uint32_t options = 17;     // 32-byte option block
inline constexpr uint32_t particle = 49;    // signature of a "PAR" container
inline constexpr uint32_t texture = 65;     // signature of a "TEX" container
static_assert(texture + 16 == size);
}  // namespace attachment_mesh_entry

constexpr uint32_t EVENT_TYPE_ATTACHMENT_CHANGE_SIZE = 93;

// Three values the object container's header gives a worn slot.
struct attachment_header_values {
  uint16_t at_108 = 0;
  uint32_t mesh_count = 0;
  uint16_t at_110 = 0;
};

// Reads the object container (caller's transaction); fills the header
// values and, when one of its items is a script, the (session, slot) table.
// false when the container is not stored (nothing changed).
bool load_attachment_mesh_table(const uint8_t signature[16], int32_t session, uint32_t slot,
                                attachment_header_values& out);
// Drops the table of (session, slot).
void release_slot_mesh_table(int32_t session, uint32_t slot);

// The entry of mesh mesh_index of the attachment, both change flags set;
// nullptr when the wearer's slot has no table or not that many entries.
uint8_t* find_attachment_mesh_table(uint32_t attachment_id, uint32_t mesh_index);
// Done changing: the changed entries go out (send_attachment_mesh_changes).
void release_attachment_mesh_table(uint32_t attachment_id);
// EVENT_TYPE_ATTACHMENT_CHANGE for every entry waiting, to the wearer and
// then its near viewers; nothing for an empty slot, a wearer whose world
// requests are ignored, or a slot without a table.
void send_attachment_mesh_changes(uint32_t slot, int32_t session);

// The 93-byte event of one entry.
void build_attachment_change_event(uint8_t out[EVENT_TYPE_ATTACHMENT_CHANGE_SIZE],
                                   uint16_t avatar_id, uint32_t slot, uint32_t mesh_index,
                                   const uint8_t entry[attachment_mesh_entry::size]);
// The entries of (session, slot), for the appearance push to newcomers.
std::span<const uint8_t> attachment_mesh_entries(int32_t session, uint32_t slot);

// Particle signature of a worn mesh: false when the slot has no such mesh
// (a PARTICLE row may outlive what it names).
bool get_attachment_particle_signature(uint32_t attachment_id, uint32_t mesh_index,
                                       uint8_t out[16]);
void set_attachment_particle_signature(uint32_t attachment_id, uint32_t mesh_index,
                                       const uint8_t signature[16]);

// A due PARTICLE row of a worn mesh: the signature clears and the change
// goes out; a row naming a mesh the slot no longer has does nothing.
void end_worn_particle_emission(uint32_t attachment_id, uint32_t mesh_index);

// Every table dropped (tests).
void reset_attachment_mesh_tables();
