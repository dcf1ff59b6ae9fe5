// End to end on loopback: on our server a test client standing beside the
// full client (null renderer) wears a skin of six solid colours, a shape of
// scale 1.25 and a one-part attachment. The full client asks the server for
// the containers it lacks, and its world report shows the avatar's looks:
// the six parts in the atlas, each colour at the centre of its part's
// square as the renderer holds the atlas, the shape's scale and the
// attachment with its part. The avatar menu's View, given as a key line,
// then turns the camera to that avatar.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/world/avatar_table.h"
#include "core/little_endian.h"
#include "image/pixel_image.h"
#include "image/texture.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "test_client.h"
#include "tests/client/client_process.h"
#include "tests/client/world_builder.h"
#include "tests/world/mesh_builder.h"
#include "world/stored_containers.h"

namespace {

using steady = std::chrono::steady_clock;

// The six skin parts' colours, R G B: none white (the empty atlas) and no
// two alike.
constexpr uint32_t skin_colours[6] = {0xC81E1E, 0x1EC81E, 0x1E1EC8,
                                      0xC8C81E, 0xC81EC8, 0x1EC8C8};

// A texture blob of one colour, prepared as the client prepares its own.
std::vector<uint8_t> solid_texture(uint32_t rgb) {
  pixel_image image;
  allocate_pixel_image(image, 64, 64);
  const uint32_t colour = make_pixel(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) image.set_pixel(x, y, colour);
  std::vector<uint8_t> source, blob;
  prepare_texture_pixels(image, source, blob, true, 0);
  return blob;
}

// The skin loader enlarges each 64-pixel texture to its 1024- or 512-pixel
// square a quarter at a time: many times slower under the thread sanitizer.
#if defined(__SANITIZE_THREAD__)
constexpr int dressing_seconds = 300;
#else
constexpr int dressing_seconds = 90;
#endif

// A shape container: the default record with another scale.
std::vector<uint8_t> scaled_shape(float scale) {
  shape_record r;
  init_shape_record(r);
  store_f32(r.data() + shape_record_at::SCALE, scale);
  return {r.begin(), r.end()};
}

// An object container of one part on bone 5, 10 cm in front, whose mesh is
// the given one.
std::vector<uint8_t> one_part_object(const uint8_t mesh_sign[16]) {
  std::vector<uint8_t> c(2640, 0);
  store_u16(c.data() + 22, 40);
  c[143] = 1;
  uint8_t* entry = c.data() + 144;
  entry[14] = 5;                         // the bone
  store_u16(entry + 14 + 5, uint16_t(100));  // z of the position
  std::memcpy(entry + 62, mesh_sign, 16);
  return c;
}

std::vector<uint8_t> sign_of(const std::vector<uint8_t>& content) {
  std::vector<uint8_t> s(16);
  sha256_of_buffer(content, s.data());
  return s;
}

std::vector<uint8_t> job_of(uint32_t type, size_t size) {
  std::vector<uint8_t> j(size, 0);
  store_u32(j.data(), type);
  return j;
}

// REQUEST_TYPE_MY_AVATAR_MOVE: the state, then the listening position.
std::vector<uint8_t> move_request(const uint8_t state[36]) {
  std::vector<uint8_t> j = job_of(REQUEST_TYPE_MY_AVATAR_MOVE, 52);
  std::memcpy(j.data() + 4, state, 36);
  std::memcpy(j.data() + 40, state, 12);
  return j;
}

struct looks_line {
  unsigned id = 0, skin[6] = {}, colours[6] = {};
  int body = 0;
  int level = 0, attachments = 0, parts = 0;
  float scale = 0;
};

// The client's last looks line about the avatar.
bool last_looks(const std::string& trace, uint16_t id, looks_line& out) {
  bool found = false;
  for (size_t at = trace.find("info: avatar "); at != std::string::npos;
       at = trace.find("info: avatar ", at + 1)) {
    looks_line l;
    unsigned* k = l.skin;
    unsigned* c = l.colours;
    if (std::sscanf(trace.c_str() + at,
                    "info: avatar %u looks body %d skin %u %u %u %u %u %u level %d atlas %x %x %x "
                    "%x %x %x shape %f attachments %d parts %d",
                    &l.id, &l.body, &k[0], &k[1], &k[2], &k[3], &k[4], &k[5], &l.level, &c[0], &c[1], &c[2],
                    &c[3], &c[4], &c[5], &l.scale, &l.attachments, &l.parts) == 18 &&
        l.id == id) {
      out = l;
      found = true;
    }
  }
  return found;
}

bool dressed(const looks_line& l) {
  for (int k = 0; k < 6; ++k)
    if (l.skin[k] != SKIN_PART_IN_ATLAS || l.colours[k] != skin_colours[k]) return false;
  return l.body == 1 && l.scale > 1.2f && l.attachments == 1;
}

std::string describe(const looks_line& l) {
  char text[240];
  std::snprintf(text, sizeof text,
                "last: body %d skin %u %u %u %u %u %u level %d atlas %06x %06x %06x %06x %06x %06x shape "
                "%.3f attachments %d parts %d",
                l.body, l.skin[0], l.skin[1], l.skin[2], l.skin[3], l.skin[4], l.skin[5], l.level,
                l.colours[0], l.colours[1], l.colours[2], l.colours[3], l.colours[4],
                l.colours[5], double(l.scale), l.attachments, l.parts);
  return text;
}

TEST(AvatarLooksProcess, TheFullClientShowsTheSkinShapeAndAttachmentAndLooksAtTheirWearer) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();

  test_client wearer;
  ASSERT_TRUE(wearer.connect(w.port));
  login_answer a = answer(9);
  a.wanted_name = u"Wearer";
  a.machine_identifier[0] = 0x57;
  std::vector<uint8_t> challenge, proceed;
  // A default body of kind 0, as a full client's user has.
  ASSERT_TRUE(wearer.log_in(test_key(2), a, &challenge, &proceed, 0)) << w.trace();
  ASSERT_GE(challenge.size(), 262u);
  ASSERT_GE(proceed.size(), 124u);
  const uint16_t wearer_id = load_u16(challenge.data() + 260);

  // The full client arrives where the wearer did; its key lines on.
  std::string folder = make_chat_folder("kerova");
  std::ofstream(folder + "/kerova.ini", std::ios::app) << "key_lines=y\n";
  chat_process full(folder, "kerova");
  full.keep_input_open = true;
  full.start("kerova://127.0.0.1:" + std::to_string(w.port), "Anna\n");
  ASSERT_TRUE(full.wait_for_trace("info: state IN_WORLD", 1, 60)) << full.trace() << w.trace();
  ASSERT_TRUE(full.wait_for_trace("info: key lines read from standard input", 1, 30));

  // The wearer steps a metre east, beside it.
  uint8_t state[36] = {};
  std::memcpy(state, proceed.data() + 108, 14);
  store_u32(state, load_u32(state) + 1000 * 256);
  wearer.send(0, move_request(state));
  char seen[48];
  std::snprintf(seen, sizeof seen, "info: avatar %u at ", unsigned(wearer_id));
  ASSERT_TRUE(full.wait_for_trace(seen, 1, 60)) << full.trace();

  // Its containers go up, then it wears them.
  std::vector<uint8_t> mesh = make_test_mesh({std::vector<uint8_t>(96, 0)});
  std::vector<uint8_t> mesh_sign = sign_of(mesh);
  std::vector<uint8_t> object = one_part_object(mesh_sign.data());
  std::vector<uint8_t> shape = scaled_shape(1.25f);
  put_builder_container(wearer, CONTAINER_MESH, mesh);
  put_builder_container(wearer, CONTAINER_OBJECT, object);
  put_builder_container(wearer, CONTAINER_SHAPE, shape);
  std::vector<std::vector<uint8_t>> textures;
  for (uint32_t c : skin_colours) {
    textures.push_back(solid_texture(c));
    ASSERT_GT(textures.back().size(), 13u);
    put_builder_container(wearer, CONTAINER_TEXTURE, textures.back());
  }
  for (uint32_t part = 0; part < 6; ++part) {
    std::vector<uint8_t> j = job_of(REQUEST_TYPE_SET_SKIN, 24);
    store_u32(j.data() + 4, part);
    std::memcpy(j.data() + 8, sign_of(textures[part]).data(), 16);
    wearer.send(6, j);
  }
  std::vector<uint8_t> set_shape = job_of(REQUEST_TYPE_SET_SHAPE, 20);
  std::memcpy(set_shape.data() + 4, sign_of(shape).data(), 16);
  wearer.send(6, set_shape);
  std::vector<uint8_t> attach = job_of(REQUEST_TYPE_ATTACH_OBJECT, 60);
  store_u32(attach.data() + 4, 0);
  std::memcpy(attach.data() + 8, sign_of(object).data(), 16);
  std::memcpy(attach.data() + 28, "hat", 3);
  wearer.send(6, attach);

  // The full client fetches what it lacks and shows all of it.
  looks_line l;
  auto until = steady::now() + std::chrono::seconds(dressing_seconds);
  while (!(last_looks(full.trace(), wearer_id, l) && dressed(l)) && steady::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(last_looks(full.trace(), wearer_id, l)) << full.trace();
  EXPECT_TRUE(dressed(l)) << full.trace();
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(l.skin[k], unsigned(SKIN_PART_IN_ATLAS)) << "part " << k;
    EXPECT_EQ(l.colours[k], skin_colours[k]) << "part " << k << ": " << describe(l);
  }
  EXPECT_EQ(l.body, 1) << describe(l);
  EXPECT_GE(l.level, 0);
  EXPECT_LE(l.level, 3);
  EXPECT_FLOAT_EQ(l.scale, 1.25f) << describe(l);
  EXPECT_EQ(l.attachments, 1) << describe(l);
  EXPECT_EQ(l.parts, 1) << describe(l);
  // Nothing was in its cache: it asked for the six textures, the shape and
  // the object, one 23-byte request each at least.
  EXPECT_GE(count_of(w.trace(), "size=23     begin   REQUEST_TYPE_LOAD_CONTAINERS\r\n"), 8u);

  // The avatar menu's View: the camera looks at the wearer.
  ASSERT_TRUE(full.send_input("view " + std::to_string(wearer_id) + "\n"));
  char focus[40];
  std::snprintf(focus, sizeof focus, "info: camera focus %u\r\n", unsigned(wearer_id));
  EXPECT_TRUE(full.wait_for_trace(focus, 1, 30)) << full.trace();
  EXPECT_EQ(full.trace().find("warning: key line refused"), std::string::npos);

  full.close_input();
  kill(full.pid, SIGTERM);
  ASSERT_TRUE(full.wait_end());
  std::string t = full.trace();
  EXPECT_EQ(t.find("- disconnect"), std::string::npos) << t;
  std::string errors = read_all(folder + "/stderr.txt");
  EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
  (void)wearer.leave(w);
}

}  // namespace
