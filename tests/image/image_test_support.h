// Helpers of the image tests: decoding through our readers in one call or
// in parts, files, and running the tools that make fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"
#include "platform/process.h"

inline std::vector<uint8_t> slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a program with arguments; its exit status, its output in out.
inline int run_tool(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::string text;
  int rc = process_run_capture(args[0], args, true, text);
  if (out) *out = text;
  return rc;
}

// Runs a Python script with Debian's python3 (which has Pillow).
inline int run_python(const std::string& folder, const std::string& script,
                      std::vector<std::string> args = {}) {
  std::ofstream(folder + "/script.py") << script;
  std::vector<std::string> all = {"/usr/bin/python3", folder + "/script.py"};
  all.insert(all.end(), args.begin(), args.end());
  std::string out;
  int rc = process_run_capture("/usr/bin/python3", all, false, out);
  if (rc != 0) ADD_FAILURE() << out;
  return rc;
}

struct decoded {
  int rc = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// The first frame in one call of decode_image_file_to_pixels.
inline decoded decode_whole(const std::vector<uint8_t>& file) {
  decoded d;
  pixel_image img;
  d.rc = decode_image_file_to_pixels(file, img);
  d.width = img.width;
  d.height = img.height;
  if (!img.empty()) d.rgba.assign(img.data(), img.data() + img.byte_count());
  return d;
}

// The first frame through the reader calls, in parts of random pixel counts.
inline decoded decode_in_parts(const std::vector<uint8_t>& file, uint32_t seed) {
  decoded d;
  image_stream stream;
  d.rc = decode_received_image(file, stream);
  if (d.rc < 0) return d;
  image_reader_read_info(stream, d.width, d.height);
  d.rgba.assign(size_t(4) * d.width * d.height, 0);
  std::mt19937 random(seed);
  size_t at = 0, total = d.width * size_t(d.height);
  while (at < total && d.rc == 0) {
    size_t n = std::min<size_t>(total - at, 1 + random() % 97);
    d.rc = image_reader_decode(stream, {d.rgba.data() + 4 * at, 4 * n});
    at += n;
  }
  int closed = image_reader_close(stream);
  if (d.rc == 0) d.rc = closed;
  return d;
}

// Counts pixels that differ between two RGBA arrays of equal size.
inline size_t count_different(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4)
    n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] || a[i + 3] != b[i + 3];
  return n;
}
