// The skin layers composed from the worn texture items.
#include "client/session/skin_composition.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "client/app/client_settings.h"
#include "client/cache/cache_store.h"
#include "client/cache/inventory_items.h"
#include "client/cache/uploads.h"
#include "core/checksums.h"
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

bool read_item(uint64_t key, uint8_t row[inventory_item::size]) {
  std::memset(row, 0, inventory_item::size);
  store_u64(row + inventory_item::key, key);
  return db_found(db_retrieve(inventory_tables[inventory_row::INVENTORY13],
                              {row, inventory_item::size}, db_equal, "key"),
                  "walk_inventory() : db_retrieve()");
}

// The tint of one item as three tables of the 256 byte values: the formula
// once per value instead of once per pixel.
struct tint_table {
  uint8_t v[3][256];
};

void make_tint_table(const uint8_t settings[20], tint_table& t) {
  double a = load_f32(settings + skin_settings::factor_a);
  double b = load_f32(settings + skin_settings::factor_b);
  for (int c = 0; c < 3; ++c) {
    double tint = settings[skin_settings::tint + c];
    for (int x = 0; x < 256; ++x) {
      double v = (double(x) * a + 255.0 * b) * tint / 255.0;
      t.v[c][x] = !(v > 0) ? 0 : v >= 255 ? 255 : uint8_t(v);
    }
  }
}

void blend_pixels(uint8_t* canvas, const uint8_t* texture, size_t pixels, const tint_table& t) {
  for (size_t i = 0; i < pixels; ++i, canvas += 4, texture += 4) {
    uint32_t alpha = texture[3], rest = 255 - alpha;
    canvas[0] = uint8_t((alpha * (t.v[0][texture[0]] + 1u) + rest * (canvas[0] + 1u)) >> 8);
    canvas[1] = uint8_t((alpha * (t.v[1][texture[1]] + 1u) + rest * (canvas[1] + 1u)) >> 8);
    canvas[2] = uint8_t((alpha * (t.v[2][texture[2]] + 1u) + rest * (canvas[2] + 1u)) >> 8);
  }
}

bool fit_side(pixel_image& image, uint32_t side) {
  if (image.width == side && image.height == side) return true;
  return scale_pixel_image(image, side, side, true) == 0;
}

}  // namespace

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
    if (!read_item(key, row.data())) continue;  // a dangling link ends its branch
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
    changed[l] = std::memcmp(digests[l], records + l * skin_record_size, 16) != 0;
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
    uint8_t* record = records + l * skin_record_size;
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

void copy_skin_layers_to_cache() {
  uint8_t records[skin_records_size];
  {
    db_transaction t;
    t.begin_or_stop(inventory_database, "copy_skin_layers_to_cache()");
    read_skin_record(records);
    t.commit_or_stop("copy_skin_layers_to_cache()");
  }
  for (uint32_t l = 0; l < skin_layer_count; ++l) {
    const uint8_t* sign = records + l * skin_record_size + 16;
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
