// A builder on a real server for the client's process tests: texture blobs
// made by ImageMagick, the login answers, and an object made in an area
// with a stored mesh.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "image/image.h"
#include "net/job_types.h"
#include "test_client.h"
#include "tests/net/job_builder.h"

// A 64 x 32 plasma picture as a texture blob of the given level (its top),
// or empty when convert is missing.
inline std::vector<uint8_t> magick_blob(const char* name, uint8_t level, int seed = 3) {
  std::string cmd = "convert -size 64x32 plasma:fractal -seed " + std::to_string(seed) + " " +
                    name + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(name, std::ios::binary);
  std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<uint8_t> blob;
  make_image_file_blob(std::move(file), 64, 32, blob, 0);
  blob[1] = blob[7] = level;  // the top image's level, as a prepared texture has it
  return blob;
}

inline login_answer answer(uint8_t seed) {
  login_answer a;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(seed * 17 + i + 1);
  for (int i = 0; i < 16; i++) a.machine_identifier[i] = uint8_t(0xB0 + i);
  return a;
}

inline void enter_builder_area(test_client& builder, uint8_t x, uint8_t z) {
  std::vector<uint8_t> enter(4 + 10, 0);
  store_u32(enter.data(), 1);
  enter[4] = x;
  enter[5] = z;
  builder.send(6, job_with_body(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, enter));
  ASSERT_FALSE(builder.receive_type(6, EVENT_TYPE_AREAS_ENTERED).empty());
}

inline void put_builder_container(test_client& builder, uint8_t typ,
                                  const std::vector<uint8_t>& content) {
  std::vector<uint8_t> body{typ};
  body.insert(body.end(), content.begin(), content.end());
  builder.send(6, job_with_body(REQUEST_TYPE_PUT_CONTAINER, body));
}

// A new object at (1000, 2000) of area x, z with the stored mesh as its one
// part; fixed gets the server's EVENT_TYPE_LOAD_OBJECTS_FIXED_PART (area at
// 4, object number at 6, id at 8).
inline void create_builder_object(test_client& builder, uint8_t x, uint8_t z,
                                  const uint8_t mesh_sign[16], std::vector<uint8_t>& fixed) {
  std::vector<uint8_t> create(17, 0);
  create[0] = x;
  create[1] = z;
  store_u16(create.data() + 2, 1000);
  store_u16(create.data() + 6, 2000);
  builder.send(6, job_with_body(REQUEST_TYPE_CREATE_OBJECT, create));
  fixed = builder.receive_type(6, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
  ASSERT_GE(fixed.size(), 12u);
  std::vector<uint8_t> set(22, 0);
  std::memcpy(set.data(), fixed.data() + 8, 4);
  set[4] = 1;
  std::memcpy(set.data() + 6, mesh_sign, 16);
  builder.send(6, job_with_body(REQUEST_TYPE_SET_OBJECT_MESH, set));
  ASSERT_FALSE(builder.receive_type(6, EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART).empty());
}
