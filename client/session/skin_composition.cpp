// The skin layers composed from the worn texture items.
#include "client/session/skin_composition.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "client/app/client_settings.h"
#include "client/cache/cache_store.h"
#include "client/cache/inventory_items.h"
#include "client/cache/uploads.h"
#include "core/checksums.h"
#include "core/cpu_features.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db_errors.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "image/image.h"
#include "image/texture.h"
#include "net/crypto/sha2.h"
#include "tables/schema_client.h"

namespace {

// A walk never visits more items than this: a damaged tree cannot keep
// the transaction for ever.
constexpr size_t walk_items_max = 4000000;

// The tint of one item as three tables of the 256 byte values: the formula
// once per value instead of once per pixel. The vector path computes it in
// floats, x * scale + offset per channel, and puts the table's value back
// where the floats round differently (a value a hair below an integer); with
// too many of those it is not taken. Both paths lay the same bytes.
constexpr size_t vector_fixes_max = 24;

struct tint_fix {
  uint8_t channel, x, v;
};

struct tint_table {
  uint8_t v[3][256];
  float scale[4] = {1, 1, 1, 1};  // the alpha lane passes unchanged
  float offset[4] = {0, 0, 0, 0};
  tint_fix fixes[vector_fixes_max];
  size_t fix_count = 0;
  bool vector_exact = false;
};

uint8_t tint_in_floats(int x, float scale, float offset) {
  float v = float(x) * scale + offset;
  v = v > 0 ? v : 0;  // as the vector max: a NaN becomes 0
  v = v < 255 ? v : 255;
  return uint8_t(v);
}

// Offsets tried for the float path, nudged down by a few steps of a
// float near 255: a value a hair below an integer in the exact formula then
// stays below it. The first that gives the table exactly is kept.
constexpr float offset_nudges[] = {0.0f, -4e-5f, -1e-4f, -3e-4f, 4e-5f};

void make_tint_table(const uint8_t settings[20], tint_table& t) {
  double a = load_f32(settings + skin_settings::factor_a);
  double b = load_f32(settings + skin_settings::factor_b);
  t.fix_count = 0;
  t.vector_exact = true;
  for (int c = 0; c < 3; ++c) {
    double tint = settings[skin_settings::tint + c];
    for (int x = 0; x < 256; ++x) {
      double v = (double(x) * a + 255.0 * b) * tint / 255.0;
      t.v[c][x] = !(v > 0) ? 0 : v >= 255 ? 255 : uint8_t(v);
    }
    t.scale[c] = float(a * tint / 255.0);
    int best_misses = 257;
    for (float nudge : offset_nudges) {
      float offset = float(b * tint) + nudge;
      int misses = 0;
      for (int x = 0; x < 256; ++x) misses += tint_in_floats(x, t.scale[c], offset) != t.v[c][x];
      if (misses < best_misses) best_misses = misses, t.offset[c] = offset;
      if (misses == 0) break;
    }
    for (int x = 0; x < 256 && best_misses > 0; ++x) {
      if (tint_in_floats(x, t.scale[c], t.offset[c]) == t.v[c][x]) continue;
      if (t.fix_count == vector_fixes_max)
        t.vector_exact = false;
      else
        t.fixes[t.fix_count++] = {uint8_t(c), uint8_t(x), t.v[c][x]};
    }
  }
}

void blend_pixels_scalar(uint8_t* canvas, const uint8_t* texture, size_t pixels,
                         const tint_table& t) {
  for (size_t i = 0; i < pixels; ++i, canvas += 4, texture += 4) {
    uint32_t tex, can;
    std::memcpy(&tex, texture, 4);
    std::memcpy(&can, canvas, 4);
    uint32_t alpha = tex >> 24, rest = 255 - alpha, out = can & 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      uint32_t v = t.v[c][(tex >> (8 * c)) & 0xFF], old = (can >> (8 * c)) & 0xFF;
      out |= ((alpha * (v + 1) + rest * (old + 1)) >> 8) << (8 * c);
    }
    std::memcpy(canvas, &out, 4);
  }
}

#if defined(__SSE2__)
// One pixel's four lanes tinted in floats, truncated to 32-bit ints.
inline __m128i tint_pixel(__m128i lanes, __m128 scale, __m128 offset) {
  __m128 v = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(lanes), scale), offset);
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  return _mm_cvttps_epi32(v);
}

// Two pixels as 16-bit lanes: alpha x (v + 1) + (255 - alpha) x (c + 1),
// shifted right by 8 (the sum stays below 65536); the canvas alpha kept.
inline __m128i blend_two(__m128i tinted, __m128i canvas) {
  // As alpha (v - c) + 256 (c + 1) - (c + 1): one product, the lanes'
  // wrap-around giving the sum exactly.
  const __m128i one = _mm_set1_epi16(1);
  const __m128i alpha_lanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(tinted, 0xFF), 0xFF);
  __m128i c1 = _mm_add_epi16(canvas, one);
  __m128i sum = _mm_add_epi16(_mm_mullo_epi16(alpha, _mm_sub_epi16(tinted, canvas)),
                              _mm_sub_epi16(_mm_slli_epi16(c1, 8), c1));
  __m128i out = _mm_srli_epi16(sum, 8);
  return _mm_or_si128(_mm_andnot_si128(alpha_lanes, out), _mm_and_si128(alpha_lanes, canvas));
}

// The table's values where the floats differ: for two pixels of 16-bit
// lanes, each fix's byte value in its channel's lanes (0xFFFF, never a
// byte, in the others).
struct lane_fixes {
  __m128i key[vector_fixes_max], value[vector_fixes_max];
  size_t count = 0;
};

void make_lane_fixes(const tint_table& t, lane_fixes& f) {
  f.count = t.fix_count;
  for (size_t i = 0; i < t.fix_count; ++i) {
    alignas(16) uint16_t key[8], value[8];
    for (int lane = 0; lane < 8; ++lane) {
      bool mine = lane % 4 == t.fixes[i].channel;
      key[lane] = mine ? t.fixes[i].x : 0xFFFF;
      value[lane] = t.fixes[i].v;
    }
    f.key[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(key));
    f.value[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(value));
  }
}

inline __m128i apply_fixes(__m128i tinted, __m128i texture, const lane_fixes& f) {
  for (size_t i = 0; i < f.count; ++i) {
    __m128i hit = _mm_cmpeq_epi16(texture, f.key[i]);
    tinted = _mm_or_si128(_mm_andnot_si128(hit, tinted), _mm_and_si128(hit, f.value[i]));
  }
  return tinted;
}

void blend_pixels_vector(uint8_t* canvas, const uint8_t* texture, size_t pixels,
                         const tint_table& t) {
  const __m128 scale = _mm_loadu_ps(t.scale), offset = _mm_loadu_ps(t.offset);
  const __m128i zero = _mm_setzero_si128();
  lane_fixes fixes;
  make_lane_fixes(t, fixes);
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    __m128i tex = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texture + 4 * i));
    __m128i can = _mm_loadu_si128(reinterpret_cast<const __m128i*>(canvas + 4 * i));
    __m128i tex_lo = _mm_unpacklo_epi8(tex, zero), tex_hi = _mm_unpackhi_epi8(tex, zero);
    __m128i p0 = tint_pixel(_mm_unpacklo_epi16(tex_lo, zero), scale, offset);
    __m128i p1 = tint_pixel(_mm_unpackhi_epi16(tex_lo, zero), scale, offset);
    __m128i p2 = tint_pixel(_mm_unpacklo_epi16(tex_hi, zero), scale, offset);
    __m128i p3 = tint_pixel(_mm_unpackhi_epi16(tex_hi, zero), scale, offset);
    __m128i lo = blend_two(apply_fixes(_mm_packs_epi32(p0, p1), tex_lo, fixes),
                           _mm_unpacklo_epi8(can, zero));
    __m128i hi = blend_two(apply_fixes(_mm_packs_epi32(p2, p3), tex_hi, fixes),
                           _mm_unpackhi_epi8(can, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(canvas + 4 * i), _mm_packus_epi16(lo, hi));
  }
  blend_pixels_scalar(canvas + 4 * i, texture + 4 * i, pixels - i, t);
}

// Two pixels' lanes (as 32-bit ints, one pixel per 128-bit half) tinted.
__attribute__((target("avx2"))) inline __m256i tint_eight(__m256i lanes, __m256 scale,
                                                          __m256 offset) {
  __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(lanes), scale), offset);
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  return _mm256_cvttps_epi32(v);
}

// The same steps on eight pixels at a time, where the processor has AVX2.
// The 256-bit unpacks and packs work on each 128-bit half, in pairs, so
// the pixels come back in their order.
__attribute__((target("avx2"))) void blend_pixels_avx2(uint8_t* canvas, const uint8_t* texture,
                                                       size_t pixels, const tint_table& t) {
  const __m256 scale = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(t.scale));
  const __m256 offset = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(t.offset));
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
  lane_fixes f;
  make_lane_fixes(t, f);
  __m256i key[vector_fixes_max], value[vector_fixes_max];
  for (size_t i = 0; i < f.count; ++i) {
    key[i] = _mm256_broadcastsi128_si256(f.key[i]);
    value[i] = _mm256_broadcastsi128_si256(f.value[i]);
  }
  auto blend = [&](__m256i tinted, __m256i texture16, __m256i canvas16)
                   __attribute__((target("avx2"))) {
    for (size_t i = 0; i < f.count; ++i) {
      __m256i hit = _mm256_cmpeq_epi16(texture16, key[i]);
      tinted = _mm256_blendv_epi8(tinted, value[i], hit);
    }
    // alpha (v + 1) + (255 - alpha) (c + 1) = alpha (v - c) + 256 (c + 1) - (c + 1):
    // one product, the lanes' wrap-around giving the sum exactly.
    __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(tinted, 0xFF), 0xFF);
    __m256i c1 = _mm256_add_epi16(canvas16, one);
    __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(alpha, _mm256_sub_epi16(tinted, canvas16)),
                                   _mm256_sub_epi16(_mm256_slli_epi16(c1, 8), c1));
    return _mm256_blend_epi16(_mm256_srli_epi16(sum, 8), canvas16, 0x88);
  };
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    __m256i tex = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texture + 4 * i));
    __m256i can = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(canvas + 4 * i));
    __m256i tex_lo = _mm256_unpacklo_epi8(tex, zero), tex_hi = _mm256_unpackhi_epi8(tex, zero);
    __m256i p0 = tint_eight(_mm256_unpacklo_epi16(tex_lo, zero), scale, offset);
    __m256i p1 = tint_eight(_mm256_unpackhi_epi16(tex_lo, zero), scale, offset);
    __m256i p2 = tint_eight(_mm256_unpacklo_epi16(tex_hi, zero), scale, offset);
    __m256i p3 = tint_eight(_mm256_unpackhi_epi16(tex_hi, zero), scale, offset);
    __m256i lo = blend(_mm256_packs_epi32(p0, p1), tex_lo, _mm256_unpacklo_epi8(can, zero));
    __m256i hi = blend(_mm256_packs_epi32(p2, p3), tex_hi, _mm256_unpackhi_epi8(can, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(canvas + 4 * i), _mm256_packus_epi16(lo, hi));
  }
  blend_pixels_vector(canvas + 4 * i, texture + 4 * i, pixels - i, t);
}
#endif

void blend_pixels(uint8_t* canvas, const uint8_t* texture, size_t pixels, const tint_table& t) {
#if defined(__SSE2__)
  if (t.vector_exact && skin_blend_path >= 2 && cpu_has(cpu_feature::avx2))
    return blend_pixels_avx2(canvas, texture, pixels, t);
  if (t.vector_exact && skin_blend_path >= 1) return blend_pixels_vector(canvas, texture, pixels, t);
#endif
  blend_pixels_scalar(canvas, texture, pixels, t);
}

bool fit_side(pixel_image& image, uint32_t side) {
  if (image.width == side && image.height == side) return true;
  return scale_pixel_image(image, side, side, true) == 0;
}

}  // namespace

int skin_blend_path = 2;

void read_skin_record(uint8_t out[skin_records_size]) {
  int rc = read_parameters_record(skin_parameters_record, {out, skin_records_size});
  if (rc == db_err_no_record) return;  // read_parameters_record left zeros
  (void)db_expect(rc, "read_skin_record() : read_parameters_record()");
}

void walk_inventory(const std::function<bool(const uint8_t*, int32_t)>& visit) {
  std::vector<uint64_t> pending{INVENTORY_ROOT};
  std::unordered_set<uint64_t> seen;
  std::array<uint8_t, inventory_item::size> row;
  int32_t position = 0;
  while (!pending.empty()) {
    uint64_t key = pending.back();
    pending.pop_back();
    if (!seen.insert(key).second || seen.size() > walk_items_max) {
      trace_printf("error: walk_inventory() : item %llu met twice - the tree is damaged\n",
                   static_cast<unsigned long long>(key));
      return;
    }
    if (read_inventory_item(key, row.data()) != 0) continue;  // a dangling link ends its branch
    if (!visit(row.data(), ++position)) return;
    // The children first, then the next sibling.
    uint64_t next = inventory_item::get_next(row.data());
    uint64_t child = inventory_item::get_first_child(row.data());
    if (key != INVENTORY_ROOT && next != inventory_item::none) pending.push_back(next);
    if (child != inventory_item::none) pending.push_back(child);
  }
}

std::vector<skin_layer_entry> collect_worn_clothes() {
  std::vector<skin_layer_entry> out;
  walk_inventory([&](const uint8_t* item, int32_t position) {
    if (item[inventory_item::kind] != inventory_kind_texture || item[inventory_item::worn] == 0)
      return true;
    skin_layer_entry e;
    e.part = item[inventory_item::body_part];
    e.layer = item[inventory_item::layer];
    e.walk = position;
    std::memcpy(e.sign, item + inventory_item::signature, 16);
    std::memcpy(e.settings, item + inventory_item::further, inventory_item::further_size);
    out.push_back(e);
    return out.size() < worn_clothes_max;
  });
  return out;
}

void digest_skin_layer(std::span<const skin_layer_entry> sorted, uint8_t part, uint8_t out[16]) {
  md5_context m;
  md5_init(m);
  for (const skin_layer_entry& e : sorted) {
    if (e.part != part) continue;
    md5_update(m, {e.sign, 16});
    md5_update(m, {e.settings, 20});
  }
  md5_final(m, out);
}

pixel_image make_skin_canvas(uint32_t layer) {
  pixel_image canvas;
  allocate_pixel_image(canvas, skin_canvas_side, skin_canvas_side);
  const uint8_t* base = skin_layer_shapes[layer].base;
  uint8_t* p = canvas.data();
  for (size_t i = 0; i < size_t(skin_canvas_side) * skin_canvas_side; ++i, p += 4)
    std::memcpy(p, base, 4);
  return canvas;
}

bool lay_skin_texture(pixel_image& canvas, pixel_image texture, uint32_t layer,
                      const uint8_t settings[20]) {
  uint32_t side = std::min(skin_layer_shapes[layer].largest, std::max(canvas.width, texture.width));
  if (!fit_side(canvas, side) || !fit_side(texture, side)) return false;
  tint_table t;
  make_tint_table(settings, t);
  blend_pixels(canvas.data(), texture.data(), size_t(side) * side, t);
  return true;
}

uint32_t compose_skin_layers() {
  db_transaction transaction;
  transaction.begin_or_stop(inventory_database, "compose_skin_layers()");
  uint8_t records[skin_records_size];
  read_skin_record(records);
  std::vector<skin_layer_entry> entries = collect_worn_clothes();
  sort_skin_layers(entries);

  uint8_t digests[skin_layer_count][16];
  bool changed[skin_layer_count];
  pixel_image canvas[skin_layer_count];
  for (uint32_t l = 0; l < skin_layer_count; ++l) {
    digest_skin_layer(entries, uint8_t(l), digests[l]);
    changed[l] = std::memcmp(digests[l], records + l * skin_layer_pair_size, 16) != 0;
    if (changed[l]) canvas[l] = make_skin_canvas(l);
  }
  for (const skin_layer_entry& e : entries) {
    if (e.part >= skin_layer_count) {
      trace_printf("error: compose_skin_layers() : worn texture of skin part %u - left out\n",
                   unsigned(e.part));
      continue;
    }
    if (!changed[e.part]) continue;
    bool found = false;
    std::vector<uint8_t> blob = read_inventory_container(inventory_kind_texture, e.sign, found);
    if (!found) {
      trace_printf("error: compose_skin_layers() : texture of item %d not in the inventory - left out\n",
                   int(e.walk));
      continue;
    }
    pixel_image texture;
    if (decode_image_blob(blob, texture) < 0) {
      trace_printf("error: compose_skin_layers() : texture of item %d does not decode - left out\n",
                   int(e.walk));
      continue;
    }
    if (!lay_skin_texture(canvas[e.part], std::move(texture), e.part, e.settings))
      trace_printf("error: compose_skin_layers() : texture of item %d cannot be scaled - left out\n",
                   int(e.walk));
  }
  uint32_t composed = 0;
  for (uint32_t l = 0; l < skin_layer_count; ++l) {
    if (!changed[l]) continue;
    std::vector<uint8_t> source, blob;
    prepare_texture_pixels(canvas[l], source, blob, true, 0);
    uint8_t sign[16];
    sha256_of_buffer(blob, sign);
    uint8_t* record = records + l * skin_layer_pair_size;
    if (!is_zero_signature(record + 16)) delete_inventory_container(inventory_kind_texture, record + 16);
    // Its signature is the content's own: the store cannot refuse it.
    fatal_check(store_inventory_container(inventory_kind_texture, sign, blob),
                "compose_skin_layers: the composed layer was refused");
    std::memcpy(record, digests[l], 16);
    std::memcpy(record + 16, sign, 16);
    ++composed;
  }
  (void)db_expect(write_parameters_record(skin_parameters_record, {records, skin_records_size}),
                  "compose_skin_layers() : write_parameters_record()");
  transaction.commit_or_stop("compose_skin_layers()");
  return composed;
}

void read_skin_record_alone(uint8_t out[skin_records_size], const char* who) {
  db_transaction t;
  t.begin_or_stop(inventory_database, who);
  read_skin_record(out);
  t.commit_or_stop(who);
}

void copy_skin_layers_to_cache() {
  uint8_t records[skin_records_size];
  read_skin_record_alone(records, "copy_skin_layers_to_cache()");
  for (uint32_t l = 0; l < skin_layer_count; ++l) {
    const uint8_t* sign = records + l * skin_layer_pair_size + 16;
    if (is_zero_signature(sign)) continue;
    bool found = false;
    std::vector<uint8_t> blob;
    {
      db_transaction t;
      t.begin_or_stop(inventory_database, "copy_skin_layers_to_cache()");
      blob = read_inventory_container(inventory_kind_texture, sign, found);
      t.commit_or_stop("copy_skin_layers_to_cache()");
    }
    if (!found) {
      trace_printf("error: copy_skin_layers_to_cache() : layer %u not in the inventory\n", l);
      continue;
    }
    if (cache_database < 0) return;
    cache_transaction t;
    t.begin_or_stop(cache_database, "copy_skin_layers_to_cache()");
    if (!fetch_container_content(inventory_kind_texture, sign, blob))
      trace_printf("error: copy_skin_layers_to_cache() : layer %u refused by the cache\n", l);
    t.commit_or_stop("copy_skin_layers_to_cache()");
  }
}
