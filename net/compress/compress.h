// Compression of job bodies and resources: raw deflate streams (RFC 1951),
// memory streams for running both directions over buffers, and the
// method-byte form (one byte, 0 stored, otherwise deflate, then the data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Callbacks get the caller's context first and a byte buffer second.
// A read callback places up to buffer.size() bytes and returns the count
// (0 at the end of input, negative on failure). A write callback returns the
// number of bytes it took; anything short of bytes.size() is a failure.
using compress_read_callback = int (*)(void* context, std::span<uint8_t> buffer);
using compress_write_callback = int (*)(void* context, std::span<const uint8_t> bytes);

// Results of deflate_compress.
constexpr int DEFLATE_ERROR_READ = -1;
constexpr int DEFLATE_ERROR_WRITE = -2;

// Results of inflate_decompress (and of decompress_method_byte_form).
constexpr int INFLATE_ERROR_INPUT_ENDED =
    -1;                                       // read callback gave < 1 before the final block ended
constexpr int INFLATE_ERROR_WRITE = -2;       // write callback took fewer bytes than offered
constexpr int INFLATE_ERROR_BLOCK_TYPE = -4;  // block type 3
constexpr int INFLATE_ERROR_STORED_LENGTH = -5;   // NLEN is not the complement of LEN
constexpr int INFLATE_ERROR_OVERSUBSCRIBED = -6;  // code lengths describe more codes than fit
constexpr int INFLATE_ERROR_CODE_COLLISION = -7;  // two codes of a table collide
constexpr int INFLATE_ERROR_MISSING_CODE = -8;  // input bits select a code that is not in the table
constexpr int INFLATE_ERROR_NO_PREVIOUS = -9;   // repeat code 16 with no previous length
constexpr int INFLATE_ERROR_REPEAT_OVERRUN = -10;   // a repeat runs past HLIT + HDIST lengths
constexpr int INFLATE_ERROR_LARGE_WINDOW = -11;     // a Deflate64-only code in a standard stream
constexpr int INFLATE_ERROR_HEADER_TOO_LONG = -12;  // HLIT + HDIST exceeds the 318 code lengths
constexpr int INFLATE_ERROR_OUTPUT_LIMIT = -13;     // decoded data larger than the caller allows

// Compresses everything the read callback gives into one raw deflate stream
// handed to the write callback. Returns 0, DEFLATE_ERROR_READ or
// DEFLATE_ERROR_WRITE (after which the stream is incomplete).
int deflate_compress(void* context, compress_read_callback read, compress_write_callback write);

// Where inflate_decompress puts the input bytes it had fetched past the end
// of the stream.
struct inflate_leftover {
  uint32_t count;
  uint8_t bytes[32768];
};
static_assert(sizeof(inflate_leftover) == 32772);

// Decodes one raw deflate stream. The read callback is offered a 32,768-byte
// buffer and must give at least one byte; the write callback must take every
// byte. large_window selects the 64 KB-window variant (Deflate64). leftover
// may be null. Returns 0 after the final block or an INFLATE_ERROR_ code.
int inflate_decompress(void* context, compress_read_callback read, compress_write_callback write,
                       inflate_leftover* leftover, bool large_window);

// A caller-owned pair of buffers. Reading takes from input; writing appends
// to output. A fixed stream writes into the caller's buffer and cuts writes
// at its capacity; a growable stream owns its buffer (storage), doubles it on
// demand and never grows past output_limit.
struct memory_stream {
  const uint8_t* input = nullptr;
  uint32_t input_length = 0;
  uint32_t input_position = 0;
  uint8_t* output = nullptr;
  uint32_t output_capacity = 0;
  uint32_t output_position = 0;
  uint8_t growable = 0;
  uint32_t output_limit = UINT32_MAX;
  std::vector<uint8_t> storage;
};

// Makes a growable stream with a first capacity (at least 1) and a limit.
void memory_stream_make_growable(memory_stream& stream, uint32_t capacity, uint32_t limit);

// Copies min(buffer size, bytes left) and advances; 0 at the end.
int memory_stream_read(void* stream, std::span<uint8_t> buffer);

// Appends the bytes and returns how many were taken: all of them, or on a
// fixed (or limit-bound growable) stream only what fits.
int memory_stream_write(void* stream, std::span<const uint8_t> bytes);

// True when samples of input look like random bytes (high byte entropy, no
// repeated sequences), so that deflate would not make it shorter. Inputs
// under 1 KB are never judged.
bool looks_incompressible(std::span<const uint8_t> input);

// Writes the method-byte form of input into output, which must hold at least
// input.size() + 1 bytes, and sets out_length. Falls back to the stored form
// whenever deflate fails or would not be smaller, and without trying
// deflate when the input looks incompressible. Returns 0.
int compress_job_body(std::span<const uint8_t> input, std::span<uint8_t> output,
                      uint32_t& out_length);

// Decodes a method-byte form into out, refusing (INFLATE_ERROR_OUTPUT_LIMIT)
// anything that would decode to more than max_output bytes. An empty form is
// INFLATE_ERROR_INPUT_ENDED. On failure out is empty.
int decompress_method_byte_form(std::span<const uint8_t> form, uint32_t max_output,
                                std::vector<uint8_t>& out);
