// Memory streams, through which the compressor and the decompressor work on
// buffers, and the method-byte form of job bodies and resources: byte 0 is
// the method (0 stored, anything else deflate), then the data or its raw
// deflate stream.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "net/compress/compress.h"

namespace {

constexpr uint8_t METHOD_STORED = 0;
constexpr uint8_t METHOD_DEFLATE = 1;
constexpr uint32_t GROWABLE_STEP = 4096;

// The incompressibility probe looks at pieces of this size.
constexpr uint32_t PROBE_PIECE = 1024;
constexpr uint32_t PROBE_PIECES = 16;
// Uniform random bytes give about 7.81 bits per byte in a 1 KB piece (never
// below 7.75 in practice); text and tables lie far lower. Below the mark
// the piece may shrink and deflate is tried.
constexpr double PROBE_ENTROPY_MARK = 7.70;
// Four-byte sequences seen again within a piece: random data has none.
constexpr uint32_t PROBE_REPEAT_MARK = 8;

// c * log2(c) for the counts of one piece.
struct count_log_table {
  float value[PROBE_PIECE + 1];
  count_log_table() {
    value[0] = 0;
    for (uint32_t c = 1; c <= PROBE_PIECE; c++) value[c] = float(double(c) * std::log2(double(c)));
  }
};

bool piece_looks_incompressible(const uint8_t* p) {
  static const count_log_table table;
  uint32_t counts[256] = {};
  uint16_t seen[1024] = {};  // 1 + position of the last sequence with this hash
  uint32_t repeats = 0;
  for (uint32_t i = 0; i < PROBE_PIECE; i++) {
    counts[p[i]]++;
    if (i + 4 > PROBE_PIECE) continue;
    const uint32_t v = load_u32(p + i);
    const uint32_t h = (v * 2654435761u) >> 22;
    // Enough repeats settle it: text and tables get there within a few
    // hundred bytes.
    if (seen[h] != 0 && memcmp(p + seen[h] - 1, p + i, 4) == 0 && ++repeats >= PROBE_REPEAT_MARK)
      return false;
    seen[h] = uint16_t(i + 1);
  }
  double sum = 0;
  for (uint32_t c : counts) sum += table.value[c];
  const double bits = std::log2(double(PROBE_PIECE)) - sum / PROBE_PIECE;
  return bits >= PROBE_ENTROPY_MARK;
}

}  // namespace

bool looks_incompressible(std::span<const uint8_t> input) {
  const size_t n = input.size();
  if (n < PROBE_PIECE) return false;
  const uint32_t pieces = uint32_t(std::min<size_t>(PROBE_PIECES, n / PROBE_PIECE));
  for (uint32_t k = 0; k < pieces; k++) {
    const size_t at = pieces == 1 ? 0 : (n - PROBE_PIECE) * k / (pieces - 1);
    if (!piece_looks_incompressible(input.data() + at)) return false;
  }
  return true;
}

void memory_stream_make_growable(memory_stream& stream, uint32_t capacity, uint32_t limit) {
  capacity = std::min(capacity, limit);
  stream.storage.assign(std::max<uint32_t>(capacity, 1), 0);
  stream.output = stream.storage.data();
  stream.output_capacity = capacity;
  stream.output_position = 0;
  stream.growable = 1;
  stream.output_limit = limit;
}

int memory_stream_read(void* context, std::span<uint8_t> buffer) {
  auto& s = *static_cast<memory_stream*>(context);
  uint32_t n = uint32_t(std::min<size_t>(buffer.size(), s.input_length - s.input_position));
  if (n > 0) memcpy(buffer.data(), s.input + s.input_position, n);
  s.input_position += n;
  return int(n);
}

int memory_stream_write(void* context, std::span<const uint8_t> bytes) {
  auto& s = *static_cast<memory_stream*>(context);
  uint64_t wanted = uint64_t(s.output_position) + bytes.size();
  if (s.growable && wanted > s.output_capacity && s.output_capacity < s.output_limit) {
    // Doubling keeps the number of copies logarithmic in the final size.
    uint64_t capacity = std::max<uint32_t>(s.output_capacity, 1);
    while (capacity < wanted && capacity < s.output_limit) capacity *= 2;
    capacity = std::min<uint64_t>(capacity, s.output_limit);
    s.storage.resize(capacity);
    s.output = s.storage.data();
    s.output_capacity = uint32_t(capacity);
  }
  uint32_t n = uint32_t(std::min<uint64_t>(bytes.size(), s.output_capacity - s.output_position));
  if (n > 0) memcpy(s.output + s.output_position, bytes.data(), n);
  s.output_position += n;
  return int(n);
}

int compress_job_body(std::span<const uint8_t> input, std::span<uint8_t> output,
                      uint32_t& out_length) {
  // The caller sizes the output; a smaller one is a programming error.
  fatal_check(output.size() >= input.size() + 1 && input.size() < UINT32_MAX,
              "compress_job_body: output too small");
  uint32_t stored_length = uint32_t(input.size()) + 1;
  if (looks_incompressible(input)) {
    // Deflate would come out longer than the stored form: skip its work.
    output[0] = METHOD_STORED;
    memcpy(output.data() + 1, input.data(), input.size());
    out_length = stored_length;
    return 0;
  }
  memory_stream stream;
  stream.input = input.data();
  stream.input_length = uint32_t(input.size());
  stream.output = output.data();
  stream.output_capacity = stored_length;  // deflate must not come out longer than stored
  stream.output_position = 1;
  int rc = deflate_compress(&stream, memory_stream_read, memory_stream_write);
  if (rc < 0 || stream.output_position > stored_length) {
    output[0] = METHOD_STORED;
    if (!input.empty()) memcpy(output.data() + 1, input.data(), input.size());
    out_length = stored_length;
  } else {
    output[0] = METHOD_DEFLATE;
    out_length = stream.output_position;
  }
  return 0;
}

int decompress_method_byte_form(std::span<const uint8_t> form, uint32_t max_output,
                                std::vector<uint8_t>& out) {
  out.clear();
  if (form.empty() || form.size() > UINT32_MAX) return INFLATE_ERROR_INPUT_ENDED;
  std::span<const uint8_t> data = form.subspan(1);
  if (form[0] == METHOD_STORED) {
    if (data.size() > max_output) return INFLATE_ERROR_OUTPUT_LIMIT;
    out.assign(data.begin(), data.end());
    return 0;
  }
  memory_stream stream;
  stream.input = data.data();
  stream.input_length = uint32_t(data.size());
  // The first guess is the body rounded up to whole steps, never past the limit.
  uint64_t first = (uint64_t(form.size()) + GROWABLE_STEP - 1) / GROWABLE_STEP * GROWABLE_STEP;
  memory_stream_make_growable(stream, uint32_t(std::min<uint64_t>(first, max_output)), max_output);
  int rc = inflate_decompress(&stream, memory_stream_read, memory_stream_write, nullptr, false);
  if (rc == INFLATE_ERROR_WRITE && stream.output_capacity >= stream.output_limit)
    rc = INFLATE_ERROR_OUTPUT_LIMIT;
  if (rc < 0) return rc;
  stream.storage.resize(stream.output_position);
  out = std::move(stream.storage);
  return 0;
}
