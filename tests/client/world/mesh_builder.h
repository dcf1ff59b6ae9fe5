// Hand-built mesh containers for the decoder tests and fuzz seeds: every
// section written field by field at the documented offsets.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "core/little_endian.h"
#include "editor/mesh_container.h"

struct mesh_builder {
  using ring = std::vector<uint32_t>;
  using polygon = std::vector<ring>;
  struct part {
    uint8_t signature[16] = {};
    std::vector<polygon> polygons;
    uint8_t flag = 0;
  };
  uint8_t version = 0;
  std::vector<std::array<int16_t, 3>> vertices_16;
  std::vector<std::array<int32_t, 3>> vertices_32;
  std::vector<part> parts;
  std::map<uint32_t, std::vector<std::array<float, 2>>> texture_pairs;  // by polygon number
  std::vector<std::vector<uint8_t>> materials_10, materials_43, materials_71;
  std::vector<std::vector<uint8_t>> bone_weights, bones;
  std::vector<std::vector<uint8_t>> second_textures, third_records;
  uint8_t option = 0;

  static void put(std::vector<uint8_t>& b, const void* p, size_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
  }
  static void put_u32(std::vector<uint8_t>& b, uint32_t v) {
    uint8_t x[4];
    store_u32(x, v);
    put(b, x, 4);
  }
  static void put_u16(std::vector<uint8_t>& b, uint16_t v) {
    uint8_t x[2];
    store_u16(x, v);
    put(b, x, 2);
  }

  std::vector<uint8_t> build() const {
    uint32_t polygons = 0, rings = 0, indices = 0;
    for (const part& p : parts) {
      for (const polygon& g : p.polygons) {
        ++polygons;
        rings += uint32_t(g.size());
        for (const ring& r : g) indices += uint32_t(r.size());
      }
    }
    bool v1 = version == 1;
    std::vector<uint8_t> b(MESH_HEADER_SIZE, 0);
    b[0] = version;
    store_u32(&b[9], v1 ? 0 : uint32_t(parts.size()));
    store_u32(&b[17], polygons);
    store_u32(&b[21], rings);
    store_u32(&b[25], v1 ? 0 : indices);
    store_u16(&b[29], uint16_t(vertices_16.size()));
    store_u16(&b[31], v1 ? 0 : uint16_t(vertices_32.size()));
    store_u32(&b[33], uint32_t(texture_pairs.size()));
    uint32_t pairs = 0;
    for (auto& [k, v] : texture_pairs) pairs += uint32_t(v.size());
    store_u32(&b[37], pairs);
    store_u32(&b[41], uint32_t(materials_10.size()));
    store_u16(&b[45], v1 ? 0 : uint16_t(bone_weights.size()));
    b[47] = uint8_t(bones.size());
    b[48] = option;
    b[49] = !second_textures.empty();
    b[50] = !third_records.empty();
    if (v1) {
      std::vector<uint8_t> e(MESH_EXTENSION_SIZE, 0);
      store_u32(&e[4], uint32_t(parts.size()));
      store_u32(&e[8], indices);
      store_u32(&e[12], uint32_t(vertices_32.size()));
      store_u32(&e[16], uint32_t(bone_weights.size()));
      store_u32(&e[24], uint32_t(materials_43.size()));
      store_u32(&e[28], uint32_t(materials_71.size()));
      b.insert(b.end(), e.begin(), e.end());
    }
    for (const part& p : parts) {
      put(b, p.signature, 16);
      if (v1) {
        put_u32(b, uint32_t(p.polygons.size()));
      } else {
        put_u16(b, uint16_t(p.polygons.size()));
      }
      b.push_back(p.flag);
    }
    for (const part& p : parts) {
      for (const polygon& g : p.polygons) b.push_back(uint8_t(g.size() - 1));
    }
    for (const part& p : parts) {
      for (const polygon& g : p.polygons) {
        for (const ring& r : g) b.push_back(uint8_t(r.size()));
      }
    }
    for (const part& p : parts) {
      for (const polygon& g : p.polygons) {
        for (const ring& r : g) {
          for (uint32_t i : r) v1 ? put_u32(b, i) : put_u16(b, uint16_t(i));
        }
      }
    }
    for (auto& v : vertices_16) {
      for (int16_t c : v) put_u16(b, uint16_t(c));
    }
    for (auto& v : vertices_32) {
      for (int32_t c : v) put_u32(b, uint32_t(c));
    }
    for (auto& [k, v] : texture_pairs) put_u32(b, k);
    for (auto& [k, v] : texture_pairs) {
      for (auto& t : v) put(b, t.data(), 8);
    }
    for (auto* list : {&materials_10, &materials_43, &materials_71, &bone_weights, &bones,
                       &second_textures, &third_records}) {
      for (auto& r : *list) b.insert(b.end(), r.begin(), r.end());
    }
    return b;
  }
};

// A material record of `size` bytes for a part, the rest given by the caller.
inline std::vector<uint8_t> material_record(int size, uint16_t part) {
  std::vector<uint8_t> r(size, 0);
  store_u16(r.data(), part);
  return r;
}

inline std::vector<uint8_t> bone_weight_record(std::array<float, 4> w, std::array<uint8_t, 4> bones) {
  std::vector<uint8_t> r(MESH_BONE_WEIGHT_SIZE);
  for (int k = 0; k < 4; ++k) store_f32(&r[4 * k], w[k]);
  for (int k = 0; k < 4; ++k) r[16 + k] = bones[k];
  return r;
}

inline std::vector<uint8_t> bone_record(uint8_t joint, int8_t parent, float a, float b, float c) {
  std::vector<uint8_t> r(MESH_BONE_SIZE, 0);
  r[0] = joint;
  r[1] = uint8_t(parent);
  store_f32(&r[8], a);
  store_f32(&r[12], b);
  store_f32(&r[16], c);
  return r;
}
