// The five writers' states and steps, shared by the writer framework
// (image_writer.cpp) and one file per format.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "image/image_writer.h"

struct writer_state;

// A writer: the codec record of an odd kind with the state of its format.
struct image_writer : codec_state {
  explicit image_writer(uint32_t kind) : codec_state(kind) {}
  ~image_writer() override;
  void frame_size(uint32_t& w, uint32_t& h) const override {
    w = width;
    h = height;
  }
  int finish(image_stream& stream) override;

  output_buffer* output = nullptr;  // the stream's, set on every step
  uint32_t width = 0;
  uint32_t height = 0;
  std::unique_ptr<writer_state> state;
};

// Checked output: -3 when the output takes fewer bytes than given.
int writer_put(image_writer& writer, std::span<const uint8_t> bytes);

struct bmp_writer_state {
  uint32_t width, height, row_size, image_size;
  std::vector<uint8_t> row;
  uint32_t bytes_in_row, pixels_in_row, pixels_written, pixel_count;
  uint64_t row_position;
};

// libjpeg leaves through its error handler; ours jumps back to the call.
struct jpeg_writer_error {
  jpeg_error_mgr manager;
  jmp_buf back;
};

struct jpeg_writer_state {
  jpeg_compress_struct object;
  jpeg_writer_error error;
  jpeg_destination_mgr destination;
  uint8_t block[4096];  // the library's output, moved to the writer's output when full
  image_writer* writer;
  bool created, output_failed;
  int components;
  std::vector<uint8_t> row;
  uint32_t row_fill;
};

struct gif_string {
  uint16_t prefix;
  uint8_t suffix;
  uint16_t first_child;
  uint16_t next_sibling;
};

struct gif_writer_state {
  bool approximate;
  uint8_t background[3];
  uint32_t width, height;
  uint8_t bits;
  uint32_t palette_size;
  uint8_t palette[256][3];
  uint32_t colours_used;
  int64_t palette_position;
  bool transparency;
  uint8_t minimum_code_size;
  uint32_t code_width;
  uint8_t sub_block[255];
  uint8_t sub_block_count;
  uint8_t bit_byte;
  uint32_t bit_count;
  uint32_t pixels_written, pixel_count;
  gif_string strings[4096];
  uint32_t next_code, clear_code, end_code;
  uint16_t current;
  // The palette again as 16-bit columns for the vector search, and a cache
  // of colours already matched: a colour's index never changes once found,
  // since entries are only ever appended and a full palette stays as it is.
  alignas(32) int16_t red[256], green[256], blue[256];
  // Colour (low 24 bits) and its index (high 8); all ones for an empty slot
  // (white at index 255 then only misses the cache).
  uint32_t cache[16384];
  // The string tree's edges, (prefix << 8 | suffix) + 1 above the 12-bit
  // code, for a lookup without walking the children; 0 for an empty slot,
  // emptied with the tree.
  uint32_t edges[8192];
};

struct png_writer_state {
  uint32_t width, height;
  uint8_t alpha_mode;
  uint8_t background[3];
  uint8_t colour_type;
  uint32_t pixel_bytes;
  std::vector<uint8_t> pixels;
  uint32_t bytes_received;
  uint32_t palette_wanted;
  uint32_t palette_count;
  uint8_t palette[256][3];
  uint32_t bytes_per_pixel;
  std::vector<uint8_t> raw, previous, filtered;
  std::vector<uint8_t> trials;  // the five filterings of the current row
  uint32_t row_length;
  uint32_t position_in_row, rows_produced;
  uint32_t adler;
  bool header_sent;
  int write_status;
  image_writer* writer;
};

struct tiff_writer_state {
  uint16_t width, height;
  uint32_t pixels_written, pixel_count;
  std::vector<uint16_t> coding, reference;  // change positions, ended by width three times
  uint16_t x;
  uint8_t colour;
  uint16_t changes;
  uint8_t block[4096];
  uint8_t mask;
  uint32_t block_count;  // full bytes in block
  uint32_t x_resolution, y_resolution;
  int status;
};

struct writer_state {
  int16_t frame_flag = -1;  // 0 once the last pixel is out
  bmp_writer_state bmp;
  jpeg_writer_state* jpeg = nullptr;
  std::unique_ptr<gif_writer_state> gif;
  std::vector<uint8_t> gif_grid;  // the GIF palette's cell lists (gif_writer.cpp)
  png_writer_state png;
  tiff_writer_state tiff;
  ~writer_state();
};

int bmp_writer_create(image_writer& w, const image_write_options& options);
int bmp_writer_write(image_writer& w, std::span<const uint8_t> pixels);

int jpeg_writer_create(image_writer& w, const image_write_options& options);
int jpeg_writer_write(image_writer& w, std::span<const uint8_t> pixels);
int jpeg_writer_finish(image_writer& w);
void jpeg_writer_free(jpeg_writer_state* state);

int gif_writer_create(image_writer& w, const image_write_options& options);
int gif_writer_write(image_writer& w, std::span<const uint8_t> pixels);

int png_writer_create(image_writer& w, const image_write_options& options);
int png_writer_write(image_writer& w, std::span<const uint8_t> pixels);

int tiff_writer_create(image_writer& w, const image_write_options& options);
int tiff_writer_write(image_writer& w, std::span<const uint8_t> pixels);
int tiff_writer_finish(image_writer& w);
