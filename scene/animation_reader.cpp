// Animation containers: reading, key expansion, loop trimming, joint map.
#include "scene/animation_reader.h"

#include <algorithm>
#include <cstring>

#include "scene/quaternions.h"

namespace {

constexpr int HEADER_DURATION = 0, HEADER_FRAMES = 4, HEADER_LOOPS = 9, HEADER_LOOP_START = 10,
              HEADER_LOOP_END = 14, HEADER_SPECIAL = 26;
constexpr int V1_SKIPPED = 2, V1_FIELDS = 18, V1_FIELDS_AT = 8;
constexpr size_t POSITION_SIZE = 12, KEY_SIZE = 12;

uint32_t header_u32(const animation_data& a, int at) {
  uint32_t v;
  std::memcpy(&v, a.header + at, 4);
  return v;
}
void set_header_u32(animation_data& a, int at, uint32_t v) { std::memcpy(a.header + at, &v, 4); }

struct byte_reader {
  std::span<const uint8_t> bytes;
  size_t at = 0;

  size_t left() const { return bytes.size() - at; }
  bool take(void* out, size_t n) {
    if (left() < n) return false;
    if (n == 0) return true;  // out may be an empty vector's null
    std::memcpy(out, bytes.data() + at, n);
    at += n;
    return true;
  }
  bool u32(uint32_t& v) {
    uint8_t b[4];
    if (!take(b, 4)) return false;
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  }
  bool u64(uint64_t& v) {
    uint32_t lo, hi;
    if (!u32(lo) || !u32(hi)) return false;
    v = uint64_t(hi) << 32 | lo;
    return true;
  }
};

int read_header(byte_reader& r, uint32_t version, animation_data& a) {
  if (version == 1) {
    uint8_t skipped[V1_SKIPPED];
    uint32_t duration, frames;
    if (!r.take(skipped, V1_SKIPPED) || !r.take(a.header + V1_FIELDS_AT, V1_FIELDS) ||
        !r.u32(duration) || !r.u32(frames)) {
      return ANIMATION_ENDS_EARLY;
    }
    set_header_u32(a, HEADER_DURATION, duration);
    set_header_u32(a, HEADER_FRAMES, frames);
  } else if (!r.take(a.header, ANIMATION_HEADER_SIZE)) {
    return ANIMATION_ENDS_EARLY;
  }
  if (version <= 2) set_header_u32(a, HEADER_LOOP_END, header_u32(a, HEADER_FRAMES));
  return 0;
}

// What makes an animation playable: frames, a length, and for a looping
// one a loop inside its frames. A non-looping one never reads its loop.
int check_header(const animation_data& a) {
  uint32_t frames = header_u32(a, HEADER_FRAMES);
  if (frames == 0) return ANIMATION_NO_FRAMES;
  if (header_u32(a, HEADER_DURATION) == 0) return ANIMATION_NO_DURATION;
  uint32_t start = header_u32(a, HEADER_LOOP_START), end = header_u32(a, HEADER_LOOP_END);
  if (a.header[HEADER_LOOPS] && !(start < end && end <= frames)) return ANIMATION_BAD_LOOP;
  return 0;
}

// Version 4: the keys run down each column in turn, the frames between two
// keys filled by slerp. The fill counts are checked against the table
// before anything is allocated.
int expand_keys(byte_reader& r, uint64_t cells, size_t columns, animation_data& a) {
  uint32_t keys;
  if (!r.u32(keys)) return ANIMATION_ENDS_EARLY;
  if (uint64_t(keys) * KEY_SIZE > r.left()) return ANIMATION_ENDS_EARLY;
  uint64_t written = 0, fill = 0;
  for (uint32_t k = 0; k < keys; ++k) {
    written += fill + 1;
    if (written > cells) return ANIMATION_KEYS_OVERRUN;
    uint32_t n;
    std::memcpy(&n, r.bytes.data() + r.at + size_t(k) * KEY_SIZE + 8, 4);
    fill = n;
  }
  if (written != cells) return ANIMATION_KEYS_SHORT;
  a.rotations.resize(size_t(cells));
  size_t p = 0, column = 0;
  auto put = [&](const quaternion& q) {
    encode_rotation32(q, a.rotations[p]);
    p += columns;
    if (p >= cells) p = ++column;
  };
  quaternion previous{0, 0, 0, 1};
  fill = 0;
  for (uint32_t k = 0; k < keys; ++k) {
    uint64_t code = 0;
    uint32_t n = 0;
    r.u64(code);
    r.u32(n);
    quaternion current;
    unpack_rotation(code, current);
    for (uint64_t i = 1; i <= fill; ++i) {
      quaternion between;
      slerp_quaternion(previous, current, float(i) / float(fill + 1), between);
      put(between);
    }
    put(current);
    previous = current;
    fill = n;
  }
  return 0;
}

int decode(animation_data& a, std::span<const uint8_t> bytes) {
  byte_reader r{bytes};
  uint32_t version;
  if (!r.u32(version)) return ANIMATION_ENDS_EARLY;
  if (version < 1 || version > 4) return ANIMATION_BAD_VERSION;
  if (int rc = read_header(r, version, a); rc != 0) return rc;
  if (int rc = check_header(a); rc != 0) return rc;
  uint32_t columns;
  if (!r.u32(columns)) return ANIMATION_ENDS_EARLY;
  if (columns > ANIMATION_JOINT_MAP_SIZE) return ANIMATION_TOO_MANY_JOINTS;
  a.joints.resize(columns);
  if (!r.take(a.joints.data(), columns)) return ANIMATION_ENDS_EARLY;
  for (uint8_t j : a.joints)
    if (j >= ANIMATION_JOINT_MAP_SIZE) return ANIMATION_BAD_JOINT;
  uint64_t frames = header_u32(a, HEADER_FRAMES);
  if (frames * POSITION_SIZE > r.left()) return ANIMATION_ENDS_EARLY;
  a.positions.resize(size_t(frames * POSITION_SIZE));
  r.take(a.positions.data(), a.positions.size());
  uint64_t cells = frames * columns;
  if (version <= 3) {
    if (cells * 4 > r.left()) return ANIMATION_ENDS_EARLY;
    a.rotations.resize(size_t(cells));
    for (uint32_t& code : a.rotations) r.u32(code);
  } else if (int rc = expand_keys(r, cells, columns, a); rc != 0) {
    return rc;
  }
  return r.left() == 0 ? 0 : ANIMATION_BYTES_LEFT;
}

}  // namespace

const char* animation_reader_text(int result) {
  switch (result) {
    case ANIMATION_OK: return "ok";
    case ANIMATION_BAD_VERSION: return "unknown version";
    case ANIMATION_ENDS_EARLY: return "ends early";
    case ANIMATION_BYTES_LEFT: return "bytes left over";
    case ANIMATION_BAD_JOINT: return "joint number 160 or more";
    case ANIMATION_TOO_MANY_JOINTS: return "more than 160 joints";
    case ANIMATION_NO_FRAMES: return "no frames";
    case ANIMATION_NO_DURATION: return "duration 0";
    case ANIMATION_BAD_LOOP: return "loop outside its frames";
    case ANIMATION_KEYS_SHORT: return "too few keys";
    case ANIMATION_KEYS_OVERRUN: return "too many keys";
    default: return "invalid";
  }
}

int decode_animation(animation_data& out, std::span<const uint8_t> bytes) {
  out = animation_data{};
  std::memset(out.header, 0, sizeof out.header);
  int rc = decode(out, bytes);
  if (rc != 0) {
    out = animation_data{};
    std::memset(out.header, 0, sizeof out.header);
  }
  return rc;
}

void trim_animation_loop(animation_data& a) {
  uint32_t frames = header_u32(a, HEADER_FRAMES);
  uint32_t start = header_u32(a, HEADER_LOOP_START), end = header_u32(a, HEADER_LOOP_END);
  if (!(start < end && end <= frames) || end == start + 1) return;
  size_t columns = a.joints.size(), last = end - 1;
  if (a.positions.size() < size_t(frames) * POSITION_SIZE ||
      a.rotations.size() < size_t(frames) * columns) {
    return;  // not a decoded animation
  }
  if (std::memcmp(a.positions.data() + last * POSITION_SIZE,
                  a.positions.data() + start * POSITION_SIZE, POSITION_SIZE) != 0) {
    return;
  }
  if (!std::equal(a.rotations.begin() + ptrdiff_t(last * columns),
                  a.rotations.begin() + ptrdiff_t((last + 1) * columns),
                  a.rotations.begin() + ptrdiff_t(size_t(start) * columns))) {
    return;
  }
  set_header_u32(a, HEADER_LOOP_END, end - 1);
}

void build_animation_joint_map(const animation_data& a,
                               uint16_t joint_map[ANIMATION_JOINT_MAP_SIZE]) {
  std::fill(joint_map, joint_map + ANIMATION_JOINT_MAP_SIZE, ANIMATION_JOINT_UNUSED);
  for (size_t c = 0; c < a.joints.size(); ++c) {
    if (a.joints[c] < ANIMATION_JOINT_MAP_SIZE) joint_map[a.joints[c]] = uint16_t(c);
  }
}

bool is_special_animation(const container_signature& signature) {
  if (std::all_of(signature.begin(), signature.end(), [](uint8_t b) { return b == 0; })) {
    return false;
  }
  return std::find(std::begin(SPECIAL_ANIMATION_SIGNATURES), std::end(SPECIAL_ANIMATION_SIGNATURES),
                   signature) != std::end(SPECIAL_ANIMATION_SIGNATURES);
}

int read_animation_container(animation_data& out, const container_signature& signature,
                             std::span<const uint8_t> bytes) {
  int rc = decode_animation(out, bytes);
  if (rc != 0) return rc;
  trim_animation_loop(out);
  if (is_special_animation(signature)) out.header[HEADER_SPECIAL] = 0;
  return 0;
}

void set_animation_loaded(animation_record& record, animation_data&& data) {
  record.data = std::move(data);
  build_animation_joint_map(record.data, record.joint_map);
  record.decoded_rotations.clear();
  if (record.data.rotations.size() <= ANIMATION_DECODED_MAX) {
    record.decoded_rotations.resize(record.data.rotations.size());
    for (size_t i = 0; i < record.data.rotations.size(); ++i)
      decode_packed_rotation32(record.decoded_rotations[i], record.data.rotations[i]);
  }
  record.loaded = 1;
}
