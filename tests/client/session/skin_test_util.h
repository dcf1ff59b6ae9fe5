// The skin tests' inventory: worn texture items over textures made by
// ImageMagick, and the digests OpenSSL computes for them.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/cache/inventory_items.h"
#include "client/cache/uploads.h"
#include "core/little_endian.h"
#include "db/transaction_guard.h"
#include "image/image.h"
#include "tables/schema_client.h"

struct worn_texture {
  uint8_t part = 0, layer = 0;
  float a = 1, b = 0;
  uint8_t tint[3] = {255, 255, 255};
};

inline std::vector<uint8_t> file_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A square PNG32 made by ImageMagick from an ImageMagick picture (its alpha from a
// gradient unless opaque), with its raw RGBA bytes beside it (name.raw),
// as a texture blob; empty when convert is missing.
inline std::vector<uint8_t> magick_texture(const std::string& name, uint32_t side,
                                           const std::string& picture, bool opaque = false) {
  std::string size = std::to_string(side) + "x" + std::to_string(side);
  std::string cmd = "convert -size " + size + " " + picture;
  if (!opaque)
    cmd += " \\( -size " + size + " gradient:white-black -rotate 90 \\) -alpha off -compose CopyOpacity -composite";
  cmd += " PNG32:" + name + " 2>/dev/null && convert " + name + " -depth 8 rgba:" + name +
         ".raw 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<uint8_t> blob;
  make_image_file_blob(file_bytes(name), uint16_t(side), uint16_t(side), blob, 0);
  return blob;
}

inline void openssl_digest(const EVP_MD* md, std::span<const uint8_t> data, uint8_t* out16) {
  uint8_t full[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  ASSERT_EQ(EVP_Digest(data.data(), data.size(), full, &n, md, nullptr), 1);
  std::memcpy(out16, full, 16);
}

inline void openssl_sign(std::span<const uint8_t> data, uint8_t out[16]) {
  openssl_digest(EVP_sha256(), data, out);
}

inline std::vector<uint8_t> further_of(const worn_texture& w) {
  std::vector<uint8_t> f(20, 0);
  f[0] = 1;
  f[2] = w.part;
  f[3] = w.layer;
  store_f32(f.data() + 4, w.a);
  store_f32(f.data() + 8, w.b);
  std::memcpy(f.data() + 12, w.tint, 3);
  return f;
}

// The texture stored in the inventory (unless empty) and a worn item naming
// it in the Textures folder; the item's key.
inline uint64_t add_worn_texture(const std::vector<uint8_t>& blob, const worn_texture& w,
                                 uint8_t kind = 1, const uint8_t* sign_override = nullptr) {
  uint8_t sign[16];
  if (sign_override)
    std::memcpy(sign, sign_override, 16);
  else
    openssl_sign(blob, sign);
  db_transaction t;
  EXPECT_EQ(t.begin(inventory_database), 0);
  if (!blob.empty()) {
    EXPECT_TRUE(store_inventory_container(kind, sign, blob));
  }
  new_inventory_item fields;
  std::vector<uint8_t> f = further_of(w);
  std::memcpy(fields.further, f.data(), 20);
  uint8_t name[32] = "worn";
  uint64_t key = create_inventory_item(kind, sign, name, FOLDER_TEXTURES, fields);
  EXPECT_EQ(t.commit(), 0);
  return key;
}
