// Image codecs: the public face. Image files (JPEG, PNG, GIF, BMP, PCX,
// bilevel TIFF) held in memory or in a file become pixel images through a
// reader chosen by their first bytes; writers (BMP, JPEG, GIF, PNG, TIFF)
// turn pixel images into files through the same stream and codec record.
// The image blob is the content of texture containers.
//
// A reader is driven in this order: image_source_init (or
// image_reader_open_file), image_reader_open, then per frame
// image_reader_read_info and image_reader_decode (once, or in consecutive
// parts), image_reader_next_frame to move on, and image_reader_close exactly
// once, also after a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/output_buffer.h"
#include "image/pixel_image.h"
#include "platform/files.h"

// Codes every reader shares (each reader adds its own, listed in its file).
enum : int {
  IMAGE_BLOB_BAD = -1,           // blob shorter than its header, or its image file did not decode
  IMAGE_UNKNOWN_FORMAT = -2,     // under 3 bytes, no format by the first byte, or a wrong signature
  IMAGE_DATA_ENDED = -3,         // the data ended inside a header, chunk or row, or a seek failed
  IMAGE_TOO_LARGE = -4,          // the frame exceeds the caller's pixel budget or the byte limit
  IMAGE_BUFFER_NOT_PIXELS = -5,  // pixel buffer length not a multiple of 4
  IMAGE_PAST_FRAME_END = -6,     // more pixels asked for than the frame delivers
  IMAGE_STREAM_NOT_OPEN = -7,    // decode, close or next frame on a closed stream
  IMAGE_NO_FRAME_WRITTEN = -11,  // a GIF, BMP or PNG writer closed before a frame was written
};

// Frames up to this many pixels are decoded unless the caller sets its own budget.
constexpr uint64_t IMAGE_DEFAULT_PIXEL_BUDGET = uint64_t(1) << 26;

// The eleven codec kinds: even kinds read, odd kinds write (no PCX writer).
enum codec_kind : uint32_t {
  CODEC_GIF_READER = 0,
  CODEC_GIF_WRITER = 1,
  CODEC_TIFF_READER = 2,
  CODEC_TIFF_WRITER = 3,
  CODEC_BMP_READER = 4,
  CODEC_BMP_WRITER = 5,
  CODEC_JPEG_READER = 6,
  CODEC_JPEG_WRITER = 7,
  CODEC_PNG_READER = 8,
  CODEC_PNG_WRITER = 9,
  CODEC_PCX_READER = 10,
};

// What a reader tells about its current frame beyond its size (get_image_info).
struct image_info {
  uint8_t alpha_kind = 0;  // GIF: 1 with a transparent index; PNG: 2 alpha channel, 1 colour key
  uint8_t is_gif = 0;
  uint32_t screen_width = 0, screen_height = 0;  // GIF logical screen
  uint8_t background[3] = {};                    // GIF background R, G, B
  uint32_t frame_left = 0, frame_top = 0, frame_width = 0, frame_height = 0;
  uint32_t table_count = 0;
  uint8_t user_input = 0;
  uint8_t disposal = 0;
  uint32_t delay = 0;                           // hundredths of a second
  uint32_t loop_count = 0;                      // 0 when the file sets none
  uint32_t x_resolution = 0, y_resolution = 0;  // TIFF resolution, JPEG dots per inch
};

struct image_stream;

// The open reader or writer of a stream: its kind and its own state. Each
// kind derives from this record; the framework dispatches on the virtual steps.
struct codec_state {
  explicit codec_state(uint32_t kind) : codec_kind(kind) {}
  virtual ~codec_state() = default;
  codec_state(const codec_state&) = delete;
  codec_state& operator=(const codec_state&) = delete;

  bool is_writer() const { return codec_kind & 1; }
  // The current frame's size.
  virtual void frame_size(uint32_t& width, uint32_t& height) const = 0;
  // Readers: the next pixels.size() / 4 pixels of the current frame.
  virtual int decode(std::span<uint8_t> pixels, image_stream& stream);
  // The finishing step of image_codec_close; its code (0 when all is well).
  virtual int finish(image_stream& stream) = 0;
  // Fills what the kind reports; the record is already zero.
  virtual void info(image_info& out) const;
  // 0 when the next frame is ready, 1 when there is none, or a negative code.
  virtual int next_frame(image_stream& stream);

  const uint32_t codec_kind;
};

// A source (memory block or file) or a writer's output, with the codec
// opened on it. Closed when every field is zero. Move-only.
struct image_stream {
  bool is_memory = false;
  os_file file;                   // file mode
  uint32_t position = 0;          // memory mode: read position
  const uint8_t* data = nullptr;  // memory mode: the caller's block, alive until the close
  uint32_t length = 0;
  output_buffer output;       // writers
  bool output_open = false;   // a writer's output is set
  uint64_t pixel_budget = 0;  // largest frame a reader accepts; 0 = IMAGE_DEFAULT_PIXEL_BUDGET
  std::shared_ptr<codec_state> state;

  image_stream() = default;
  image_stream(image_stream&&) = default;
  image_stream& operator=(image_stream&&) = default;
};

// Decodes the first frame of an image file held in memory. On failure out is empty.
[[nodiscard]] int decode_image_file_to_pixels(std::span<const uint8_t> data, pixel_image& out,
                                              uint64_t pixel_budget = IMAGE_DEFAULT_PIXEL_BUDGET);

// Image blob: 13-byte header, then an image file or raw R, G, B, A pixels.
constexpr size_t IMAGE_BLOB_HEADER = 13;
// Decodes a blob. 0, or -1 with out empty (short blob, kind nibble not 1,
// a raw payload that is not width x height x 4 bytes, an undecodable file).
[[nodiscard]] int decode_image_blob(std::span<const uint8_t> blob, pixel_image& out,
                                    uint64_t pixel_budget = IMAGE_DEFAULT_PIXEL_BUDGET);
// Wraps a whole image file in a blob of the given size and texture kind; the file is taken over.
void make_image_file_blob(std::vector<uint8_t>&& file, uint16_t width, uint16_t height,
                          std::vector<uint8_t>& out, uint8_t texture_kind);
// True when data is a GIF all of whose frames decode; gives its logical screen size (0 x 0
// otherwise).
bool check_image_frames(std::span<const uint8_t> data, uint32_t& screen_width,
                        uint32_t& screen_height);

// The stream over a memory block (position 0).
void image_source_init(image_stream& stream, std::span<const uint8_t> data);
// Zeroes the stream's source and opens the named file for reading; 0 or the open's code.
[[nodiscard]] int image_stream_open_file(std::u16string_view name, image_stream& stream);
// Opens the file and a reader on it; on failure the stream is closed again.
[[nodiscard]] int image_reader_open_file(std::u16string_view name, image_stream& stream);
// Opens a reader on a memory block; on failure the stream is closed again.
[[nodiscard]] int decode_received_image(std::span<const uint8_t> data, image_stream& stream);
// Recognises the format by its first bytes and opens its reader on the stream.
[[nodiscard]] int image_reader_open(image_stream& stream);
// The current frame's size; the stream must be open.
void image_reader_read_info(image_stream& stream, uint32_t& width, uint32_t& height);
// Fills pixels with the next pixels of the current frame.
[[nodiscard]] int image_reader_decode(image_stream& stream, std::span<uint8_t> pixels);
// Moves to the next frame: 0 ready, 1 none, -7 not open, or a reader's code.
[[nodiscard]] int image_reader_next_frame(image_stream& stream);
// What the reader tells about its current frame; the stream must be open.
void get_image_info(image_stream& stream, image_info& info);
// image_codec_close for a reader.
int image_reader_close(image_stream& stream);
// Finishes and frees any kind; a writer's bytes (or nothing) go to out_bytes.
int image_codec_close(image_stream& stream, std::vector<uint8_t>* out_bytes, int status);
// Closes the file of a file stream and zeroes the source fields.
void image_reader_close_source(image_stream& stream);
// Reads up to buffer.size() bytes; the count read.
uint32_t image_stream_read(image_stream& stream, std::span<uint8_t> buffer);
// Moves the read position (origin 0 start, 1 current, 2 end); the new position or -1.
int64_t image_stream_seek(image_stream& stream, int64_t offset, int origin);
// True while the stream has a source (a file or memory data).
bool image_source_has_data(const image_stream& stream);
// True when a width x height frame is within the stream's pixel budget and the byte limit.
bool image_frame_allowed(const image_stream& stream, uint64_t width, uint64_t height);

// Positions a writer's output (origin 0, 1, 2 as for reading); the new position or -1.
int64_t memory_stream_seek(output_buffer& output, int64_t offset, int origin);
// Ends a writer's output: with status below 0 nothing is kept (a file output
// is emptied); otherwise a memory output gives its bytes. status becomes the
// file close's result for a file output.
void memory_stream_close(int& status, output_buffer& output, std::vector<uint8_t>* out_bytes);
