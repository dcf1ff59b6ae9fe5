// The full client's world report: a few trace lines that say what the
// world holds, so that a test on loopback can compare two clients. Once a
// second, in the in-world frame, every avatar whose state changed since its
// last line and every object with a playing move whose position changed get
// one line each:
//   "info: avatar %u at %u %u %u heading %u seated %u on %u animations %d"
//     (avatar id, the packed position's x, z, y words, the heading, flags
//     bit 0, the carrier object id, the slot table's animation count)
//   "info: object %u clock %lld at %d %d %d"
//     (object id, the frame's server clock, the current motion state's x, z,
//     y: area x 65536 + mm, level x 65536 + mm)
// and, when it grew, the count of avatar moves received since the start of
// the process (the server repeats a move until it is acknowledged):
//   "info: avatar moves received %llu"
// A loaded avatar's looks, when they changed:
//   "info: avatar %u looks body %d skin %u %u %u %u %u %u level %d atlas %06x
//    %06x %06x %06x %06x %06x shape %.3f attachments %d parts %d"
//     (1 when it has its default body, the six skin parts' states, the atlas
//     level, the atlas colour at the centre of each part's square as R G B,
//     0 while unknown, the applied shape's scale, 0 while none, the loaded
//     attachments and their parts)
// and the avatar the camera looks at, when it changed (65535: none):
//   "info: camera focus %u"
// The full client's last drawn frame, each line when its numbers changed
// (the first scan reports them at once):
//   "info: emitters %u active, %u particles drawn"
//     (the emitter table's active list, the particles the pass drew)
//   "info: transparent list %u entries, %u particle batches"
//     (the entries of the frame's transparent list, those of kind 1)
// Render thread only.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

inline constexpr uint32_t WORLD_REPORT_INTERVAL_MS = 1000;

struct avatar_report_entry {
  uint16_t avatar_id = 0;
  uint32_t position[3] = {};  // x, z, y words of the packed position
  uint16_t heading = 0;
  uint8_t seated = 0;
  uint32_t carrier = 0;
  int32_t animations = 0;
  bool operator==(const avatar_report_entry&) const = default;
};

struct object_report_entry {
  uint32_t object_id = 0;
  int32_t position[3] = {};  // x, z, y of the current motion state
};

struct avatar_looks_entry {
  uint16_t avatar_id = 0;
  int32_t body = 0;
  uint32_t skin_states[6] = {};
  int32_t atlas_level = 0;
  uint32_t atlas_colours[6] = {};  // R << 16 | G << 8 | B
  float shape_scale = 0;
  int32_t attachments = 0, parts = 0;
  bool operator==(const avatar_looks_entry&) const = default;
};

// What the last drawn frame held of particles and transparent entries.
struct frame_drawing_entry {
  uint32_t emitters_active = 0;
  uint32_t particles_drawn = 0;
  uint32_t transparent_entries = 0;
  uint32_t particle_batches = 0;
};

// What the report said last; a thing that is gone is forgotten.
struct world_report_state {
  bool scanned = false;
  uint32_t last_scan = 0;  // millisecond tick
  std::unordered_map<uint16_t, avatar_report_entry> avatars;
  std::unordered_map<uint32_t, object_report_entry> objects;
  std::unordered_map<uint16_t, avatar_looks_entry> looks;
  uint32_t camera_focus = 0xFFFFFFFF;  // none reported yet
  uint64_t moves_received = 0;
  bool drawing_reported = false;
  frame_drawing_entry drawing{};
};

// True when a scan is due at now (the first one at once); marks it done.
bool world_report_due(world_report_state& s, uint32_t now);
// One scan's lines: the avatars present now, the playing objects now with
// the frame's server clock. Returns the lines traced.
int report_avatars(world_report_state& s, std::span<const avatar_report_entry> present);
int report_objects(world_report_state& s, int64_t server_clock,
                   std::span<const object_report_entry> playing);
int report_moves_received(world_report_state& s, uint64_t received);
// The loaded avatars' looks now; the lines traced.
int report_avatar_looks(world_report_state& s, std::span<const avatar_looks_entry> loaded);
int report_camera_focus(world_report_state& s, uint16_t focus);
// The emitters line and the transparent list line of the frame drawn,
// each when it changed; the lines traced.
int report_frame_drawing(world_report_state& s, const frame_drawing_entry& frame);


// The frame's call: when a scan is due, the avatar table's avatars (those
// leaving left out) and the playing moves. In the in-world frame only.
void report_world(uint32_t now);
// The world start: the next frame's scan reports everything again.
void reset_world_report();
