// The skin layers composed from worn textures: pixel for pixel against a
// Python reference of the tint and the blend, on ImageMagick textures; the
// layer digests (MD5) and signatures (SHA-256) against OpenSSL; the
// PARAMETERS record; only changed layers recomposed; 32 items at most; a
// missing or undecodable texture left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "client/cache/inventory_check.h"
#include "client/session/skin_composition.h"
#include "image/texture.h"
#include "tables/inventory_parameters_table.h"
#include "tests/client/cache_test_util.h"
#include "tests/client/session/skin_test_util.h"

namespace {

class skin_composition : public cache_scratch_test {
 protected:
  void SetUp() override {
    cache_scratch_test::SetUp();
    ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
  }
  bool check_inventory_at_end = true;

  void TearDown() override {
    if (inventory_database >= 0) {
      if (check_inventory_at_end) {
        EXPECT_EQ(check_inventory_database(), "");
      }
      (void)close_inventory_database();
    }
    cache_scratch_test::TearDown();
  }

  static void records(uint8_t out[skin_records_size]) {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    read_skin_record(out);
    ASSERT_EQ(t.commit(), 0);
  }

  // The prepared texture of a canvas and its signature.
  static void sign_of_canvas(const std::vector<uint8_t>& rgba, uint32_t side, uint8_t sign[16]) {
    pixel_image image;
    allocate_pixel_image(image, side, side);
    std::memcpy(image.data(), rgba.data(), rgba.size());
    std::vector<uint8_t> source, blob;
    prepare_texture_pixels(image, source, blob, true, 0);
    openssl_sign(blob, sign);
  }

  static std::vector<uint8_t> canvas_bytes(const pixel_image& c) {
    return {c.data(), c.data() + c.byte_count()};
  }

  // The Python reference of one layer of 512 a side.
  static std::vector<uint8_t> reference(uint32_t layer,
                                        const std::vector<std::pair<std::string, worn_texture>>& on) {
    std::string cmd = "python3 " KEROVA_SOURCE_DIR "/tests/client/session/skin_reference.py ref.raw 512";
    for (uint8_t b : skin_layer_shapes[layer].base) cmd += " " + std::to_string(b);
    for (const auto& [raw, w] : on) {
      char arg[200];
      std::snprintf(arg, sizeof arg, " %s:%.9g:%.9g:%u:%u:%u", raw.c_str(), double(w.a),
                    double(w.b), w.tint[0], w.tint[1], w.tint[2]);
      cmd += arg;
    }
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return file_bytes("ref.raw");
  }

  // MD5 (OpenSSL) over {sign, settings} of the textures in layer order.
  static void expected_digest(const std::vector<std::pair<const std::vector<uint8_t>*, worn_texture>>& in,
                              uint8_t out[16]) {
    std::vector<uint8_t> bytes;
    for (const auto& [blob, w] : in) {
      uint8_t sign[16];
      openssl_sign(*blob, sign);
      bytes.insert(bytes.end(), sign, sign + 16);
      std::vector<uint8_t> f = further_of(w);
      bytes.insert(bytes.end(), f.begin(), f.end());
    }
    openssl_digest(EVP_md5(), bytes, out);
  }
};

TEST_F(skin_composition, without_clothes_every_layer_is_its_base_colour_and_composed_once) {
  uint8_t before[skin_records_size];
  records(before);
  EXPECT_TRUE(std::all_of(before, before + skin_records_size, [](uint8_t b) { return b == 0; }));

  EXPECT_EQ(compose_skin_layers(), 6u);
  uint8_t r[skin_records_size];
  records(r);
  uint8_t empty_md5[16];
  openssl_digest(EVP_md5(), {}, empty_md5);
  for (uint32_t l = 0; l < 6; ++l) {
    EXPECT_EQ(std::memcmp(r + 32 * l, empty_md5, 16), 0) << l;
    std::vector<uint8_t> plain = canvas_bytes(make_skin_canvas(l));
    for (size_t i = 0; i < plain.size(); i += 4)
      ASSERT_EQ(std::memcmp(&plain[i], skin_layer_shapes[l].base, 4), 0);
    uint8_t sign[16];
    sign_of_canvas(plain, 512, sign);
    EXPECT_EQ(std::memcmp(r + 32 * l + 16, sign, 16), 0) << l;
  }
  // White for 0..3, the skin tone for 4 and 5: one container each, held by
  // every layer that names it.
  EXPECT_EQ(inventory_container_references(1, r + 16), 4u);
  EXPECT_EQ(inventory_container_references(1, r + 4 * 32 + 16), 2u);
  EXPECT_EQ(std::memcmp(skin_layer_shapes[4].base, "\xDA\xB7\x9B\xFF", 4), 0);

  // PARAMETERS record 12: the length 192, the six records, zeros after.
  std::vector<uint8_t> row(inventory_parameters_table::row_size, 0);
  inventory_parameters_table::set_nr(row.data(), 12);
  ASSERT_EQ(db_retrieve(inventory_tables[inventory_row::PARAMETERS], row, db_equal, "PRIMARY"), 0);
  const uint8_t* d = row.data() + inventory_parameters_table::d.offset;
  EXPECT_EQ(load_u32(d), 192u);
  EXPECT_EQ(std::memcmp(d + 4, r, 192), 0);
  EXPECT_TRUE(std::all_of(d + 196, d + 1024, [](uint8_t b) { return b == 0; }));

  // Nothing changed: nothing composed.
  EXPECT_EQ(compose_skin_layers(), 0u);
}

TEST_F(skin_composition, layers_match_the_python_reference_pixel_for_pixel) {
  std::vector<uint8_t> t1 = magick_texture("t1.png", 512, "plasma:fractal -seed 7");
  if (t1.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  std::vector<uint8_t> t2 = magick_texture("t2.png", 512, "plasma:fractal -seed 11");
  std::vector<uint8_t> t3 = magick_texture("t3.png", 512, "gradient:red-blue");
  worn_texture w1{2, 1, 0.8f, 0.1f, {200, 150, 255}};
  worn_texture w2{2, 0, 1.5f, -0.2f, {255, 255, 128}};  // clamps at both ends
  worn_texture w3{4, 3, 1.0f, 0.0f, {255, 255, 255}};
  // The reference, from ImageMagick's own raw pixels.
  std::vector<uint8_t> ref2 = reference(2, {{"t2.png.raw", w2}, {"t1.png.raw", w1}});
  std::vector<uint8_t> ref4 = reference(4, {{"t3.png.raw", w3}});
  ASSERT_EQ(ref2.size(), 512u * 512 * 4);

  // The blend on our decodes of the same textures.
  auto lay = [](uint32_t layer, std::vector<std::pair<const std::vector<uint8_t>*, worn_texture>> in) {
    pixel_image c = make_skin_canvas(layer);
    for (auto& [blob, w] : in) {
      pixel_image t;
      EXPECT_EQ(decode_image_blob(*blob, t), 0);
      EXPECT_TRUE(lay_skin_texture(c, t, layer, further_of(w).data()));
    }
    return canvas_bytes(c);
  };
  for (int path : {2, 1, 0}) {
    skin_blend_path = path;
    EXPECT_TRUE(lay(2, {{&t2, w2}, {&t1, w1}}) == ref2) << "path " << path;
    EXPECT_TRUE(lay(4, {{&t3, w3}}) == ref4) << "path " << path;
  }
  skin_blend_path = 2;

  // The whole composition from the inventory: each layer's digest and
  // the signature of the reference canvas prepared.
  add_worn_texture(t1, w1);
  add_worn_texture(t2, w2);
  add_worn_texture(t3, w3);
  EXPECT_EQ(compose_skin_layers(), 6u);
  uint8_t r[skin_records_size];
  records(r);
  uint8_t digest[16], sign[16];
  expected_digest({{&t2, w2}, {&t1, w1}}, digest);
  EXPECT_EQ(std::memcmp(r + 2 * 32, digest, 16), 0);
  sign_of_canvas(ref2, 512, sign);
  EXPECT_EQ(std::memcmp(r + 2 * 32 + 16, sign, 16), 0);
  expected_digest({{&t3, w3}}, digest);
  EXPECT_EQ(std::memcmp(r + 4 * 32, digest, 16), 0);
  sign_of_canvas(ref4, 512, sign);
  EXPECT_EQ(std::memcmp(r + 4 * 32 + 16, sign, 16), 0);
  // The stored layer is the content of its signature.
  bool found = false;
  db_transaction t;
  ASSERT_EQ(t.begin(inventory_database), 0);
  std::vector<uint8_t> stored = read_inventory_container(1, r + 2 * 32 + 16, found);
  ASSERT_EQ(t.commit(), 0);
  ASSERT_TRUE(found);
  openssl_sign(stored, sign);
  EXPECT_EQ(std::memcmp(r + 2 * 32 + 16, sign, 16), 0);
}

TEST_F(skin_composition, every_blend_path_lays_the_same_bytes_for_any_settings) {
  // Random textures and settings, the byte tables the oracle.
  std::mt19937 r(12345);
  pixel_image texture;
  allocate_pixel_image(texture, 512, 512);
  for (size_t i = 0; i < texture.byte_count(); ++i) texture.data()[i] = uint8_t(r());
  std::uniform_real_distribution<float> a(-1.0f, 3.0f), b(-0.5f, 1.0f);
  for (int round = 0; round < 12; ++round) {
    worn_texture w{uint8_t(round % 6), 0, a(r), b(r), {uint8_t(r()), uint8_t(r()), uint8_t(r())}};
    if (round == 0) w = {0, 0, 0.9f, 0.05f, {255, 200, 150}};  // floats a hair off
    if (round == 1) w = {1, 0, 1.0f, 0.0f, {255, 255, 255}};   // exact integers
    std::vector<uint8_t> settings = further_of(w);
    std::vector<uint8_t> result[3];
    for (int path = 0; path < 3; ++path) {
      skin_blend_path = path;
      pixel_image c = make_skin_canvas(w.part);
      for (size_t i = 3; i < c.byte_count(); i += 4) c.data()[i] = uint8_t(i * 7);
      ASSERT_TRUE(lay_skin_texture(c, texture, w.part, settings.data()));
      result[path] = canvas_bytes(c);
    }
    EXPECT_TRUE(result[1] == result[0]) << "round " << round;
    EXPECT_TRUE(result[2] == result[0]) << "round " << round;
  }
  skin_blend_path = 2;
}

TEST_F(skin_composition, a_changed_tint_recomposes_its_layer_only_and_drops_the_old_one) {
  std::vector<uint8_t> t1 = magick_texture("t1.png", 512, "plasma:fractal -seed 3");
  if (t1.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  uint64_t key = add_worn_texture(t1, {2, 1, 0.9f, 0.0f, {255, 200, 100}});
  add_worn_texture(t1, {5, 0, 1.0f, 0.0f, {255, 255, 255}});
  EXPECT_EQ(compose_skin_layers(), 6u);
  uint8_t before[skin_records_size], after[skin_records_size];
  records(before);
  EXPECT_EQ(inventory_container_references(1, before + 2 * 32 + 16), 1u);

  db_transaction t;
  ASSERT_EQ(t.begin(inventory_database), 0);
  uint8_t item[inventory_item::size];
  ASSERT_EQ(read_inventory_item(key, item), 0);
  item[inventory_item::tint + 1] = 10;
  update_inventory_item(item);
  ASSERT_EQ(t.commit(), 0);

  EXPECT_EQ(compose_skin_layers(), 1u);
  records(after);
  for (uint32_t l = 0; l < 6; ++l)
    EXPECT_EQ(std::memcmp(before + 32 * l, after + 32 * l, 32) == 0, l != 2) << l;
  EXPECT_EQ(inventory_container_references(1, before + 2 * 32 + 16), 0u);
  EXPECT_EQ(inventory_container_references(1, after + 2 * 32 + 16), 1u);
}

TEST_F(skin_composition, a_thirty_third_worn_texture_is_ignored) {
  std::vector<uint8_t> blob = magick_texture("s.png", 8, "xc:#808080", true);
  if (blob.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  std::vector<uint64_t> keys;
  for (int i = 0; i < 33; ++i) keys.push_back(add_worn_texture(blob, {uint8_t(i % 6), uint8_t(i), 1, 0, {255, 255, 255}}));
  // Unworn textures and other kinds do not count.
  worn_texture off{0, 99};
  uint64_t unworn = add_worn_texture(blob, off);
  db_transaction t;
  ASSERT_EQ(t.begin(inventory_database), 0);
  uint8_t item[inventory_item::size];
  ASSERT_EQ(read_inventory_item(unworn, item), 0);
  item[inventory_item::worn] = 0;
  update_inventory_item(item);
  std::vector<skin_layer_entry> worn = collect_worn_clothes();
  ASSERT_EQ(t.commit(), 0);
  ASSERT_EQ(worn.size(), 32u);
  // Each new item heads the folder: the first one made is walked last.
  for (const skin_layer_entry& e : worn) EXPECT_NE(e.layer, 0) << "the 33rd was taken";
  for (size_t i = 1; i < worn.size(); ++i) EXPECT_LT(worn[i - 1].walk, worn[i].walk);
  EXPECT_EQ(compose_skin_layers(), 6u);
}

TEST_F(skin_composition, a_missing_or_undecodable_texture_is_left_out_and_traced) {
  std::vector<uint8_t> good = magick_texture("g.png", 512, "plasma:fractal -seed 5");
  if (good.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  worn_texture w{1, 5, 1.0f, 0.0f, {255, 255, 255}};
  uint8_t nowhere[16] = {1, 2, 3};
  add_worn_texture({}, {1, 1}, 1, nowhere);                       // not in the inventory
  add_worn_texture(std::vector<uint8_t>(40, 0x11), {1, 2});       // no texture blob
  add_worn_texture(good, w);
  add_worn_texture(good, {9, 0});                                 // no such part
  EXPECT_EQ(compose_skin_layers(), 6u);
  uint8_t r[skin_records_size], sign[16];
  records(r);
  pixel_image c = make_skin_canvas(1), t;
  ASSERT_EQ(decode_image_blob(good, t), 0);
  ASSERT_TRUE(lay_skin_texture(c, t, 1, further_of(w).data()));
  sign_of_canvas(canvas_bytes(c), 512, sign);
  EXPECT_EQ(std::memcmp(r + 32 + 16, sign, 16), 0);
  std::string trace = trace_text();
  EXPECT_EQ(count_of(trace, "not in the inventory - left out"), 1u) << trace;
  EXPECT_EQ(count_of(trace, "does not decode - left out"), 1u) << trace;
  EXPECT_EQ(count_of(trace, "skin part 9 - left out"), 1u) << trace;
  // The dangling item is the only fault of the inventory, and it stays.
  EXPECT_EQ(check_inventory_database(), "item 100000 names a container that is not stored\n");
  check_inventory_at_end = false;
}

TEST_F(skin_composition, a_large_texture_widens_the_canvas_up_to_the_layer_limit) {
  std::vector<uint8_t> big = magick_texture("b.png", 1024, "xc:#336699", true);
  if (big.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  add_worn_texture(big, {0, 0, 1.0f, 0.0f, {255, 128, 255}});
  add_worn_texture(big, {3, 0, 1.0f, 0.0f, {255, 255, 255}});
  EXPECT_EQ(compose_skin_layers(), 6u);
  uint8_t r[skin_records_size];
  records(r);
  struct row {
    uint32_t layer, side;
    uint32_t pixel;
  } rows[] = {{0, 1024, make_pixel(0x33, 0x66 * 128 / 255 + 0, 0x99, 0xFF)},
              {3, 512, make_pixel(0x33, 0x66, 0x99, 0xFF)}};
  for (const row& x : rows) {
    bool found = false;
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    std::vector<uint8_t> blob = read_inventory_container(1, r + 32 * x.layer + 16, found);
    ASSERT_EQ(t.commit(), 0);
    ASSERT_TRUE(found);
    pixel_image image;
    ASSERT_EQ(decode_image_blob(blob, image), 0);
    EXPECT_EQ(image.width, x.side);
    EXPECT_EQ(image.height, x.side);
    // An opaque texture replaces the white canvas: (255 (v + 1)) >> 8 = v.
    for (uint32_t y = 0; y < image.height; y += 97)
      for (uint32_t i = 0; i < image.width; i += 89) ASSERT_EQ(image.pixel(i, y), x.pixel) << x.layer;
  }
}

TEST_F(skin_composition, the_layers_reach_the_client_cache) {
  EXPECT_EQ(compose_skin_layers(), 6u);
  copy_skin_layers_to_cache();
  uint8_t r[skin_records_size];
  records(r);
  for (uint32_t l = 0; l < 6; ++l) EXPECT_TRUE(load_cached_texture(r + 32 * l + 16).has_value()) << l;
}

}  // namespace
