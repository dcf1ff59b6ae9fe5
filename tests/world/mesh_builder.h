// Small stored mesh containers for the tests: one triangle per part, with
// the parts' texture signatures.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/little_endian.h"

// Version 0: parts 19-byte records; each part one triangle over vertices
// 0, 1, 2; with normal and extra signs when asked.
inline std::vector<uint8_t> make_test_mesh(const std::vector<std::vector<uint8_t>>& part_signs,
                                           bool with_sign_sections = false) {
  uint32_t parts = uint32_t(part_signs.size());
  std::vector<uint8_t> m(57, 0);
  m[0] = 0;
  store_u32(m.data() + 9, parts);
  store_u32(m.data() + 17, parts);      // polygons
  store_u32(m.data() + 21, parts);      // rings
  store_u32(m.data() + 25, 3 * parts);  // 16-bit indices
  store_u16(m.data() + 29, 3);          // 16-bit vertices
  m[49] = with_sign_sections;
  m[50] = with_sign_sections;
  for (uint32_t p = 0; p < parts; ++p) {
    uint8_t rec[19] = {};
    std::memcpy(rec, part_signs[p].data(), 16);  // slot 0
    store_u16(rec + 16, 1);
    m.insert(m.end(), rec, rec + 19);
  }
  for (uint32_t p = 0; p < parts; ++p) m.push_back(0);  // one ring each
  for (uint32_t p = 0; p < parts; ++p) m.push_back(3);  // of three points
  for (uint32_t p = 0; p < parts; ++p)
    for (uint16_t v = 0; v < 3; ++v) {
      m.push_back(uint8_t(v));
      m.push_back(0);
    }
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < 6; ++k) m.push_back(uint8_t(v * 10 + k));
  if (with_sign_sections) {
    for (uint32_t p = 0; p < parts; ++p) {
      std::vector<uint8_t> r(20, 0);
      std::memcpy(r.data(), part_signs[p].data() + 16, 16);  // slot 1
      m.insert(m.end(), r.begin(), r.end());
    }
    for (uint32_t p = 0; p < parts; ++p) m.insert(m.end(), part_signs[p].begin() + 32, part_signs[p].begin() + 96);
  }
  return m;
}

struct test_polygon {
  std::vector<uint16_t> points;  // one ring
};
struct test_part {
  uint8_t flag;
  std::vector<test_polygon> polygons;
};

// A version-0 mesh container: 19-byte colliding parts, one ring per
// polygon, 16-bit indices; short vertices (i16) or long ones (i32).
inline std::vector<uint8_t> make_mesh(const std::vector<test_part>& parts,
                               const std::vector<std::array<int32_t, 3>>& vertices, bool short_vertices,
                               uint16_t bone_weights = 0) {
  uint32_t polygons = 0, indices = 0;
  for (const auto& p : parts)
    for (const auto& q : p.polygons) {
      polygons++;
      indices += uint32_t(q.points.size());
    }
  std::vector<uint8_t> m(57, 0);
  store_u32(m.data() + 9, uint32_t(parts.size()));
  store_u32(m.data() + 17, polygons);
  store_u32(m.data() + 21, polygons);
  store_u32(m.data() + 25, indices);
  if (short_vertices)
    store_u16(m.data() + 29, uint16_t(vertices.size()));
  else
    store_u16(m.data() + 31, uint16_t(vertices.size()));
  store_u16(m.data() + 45, bone_weights);
  for (const auto& p : parts) {
    uint8_t rec[19] = {};
    store_u16(rec + 16, uint16_t(p.polygons.size()));
    rec[18] = p.flag;
    m.insert(m.end(), rec, rec + 19);
  }
  for (uint32_t i = 0; i < polygons; ++i) m.push_back(0);
  for (const auto& p : parts)
    for (const auto& q : p.polygons) m.push_back(uint8_t(q.points.size()));
  for (const auto& p : parts)
    for (const auto& q : p.polygons)
      for (uint16_t v : q.points) {
        m.push_back(uint8_t(v));
        m.push_back(uint8_t(v >> 8));
      }
  for (const auto& v : vertices)
    for (int a = 0; a < 3; ++a) {
      if (short_vertices) {
        m.push_back(uint8_t(v[a]));
        m.push_back(uint8_t(uint16_t(v[a]) >> 8));
      } else {
        uint8_t b[4];
        store_u32(b, uint32_t(v[a]));
        m.insert(m.end(), b, b + 4);
      }
    }
  std::vector<uint8_t> bones(size_t(bone_weights) * 20, 0);
  m.insert(m.end(), bones.begin(), bones.end());
  return m;
}
