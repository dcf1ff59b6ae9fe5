// Deflate and inflate against zlib and libdeflate on the same inputs: text,
// machine code and a mix of both. Throughput is of uncompressed bytes; the
// "size" counter is the compressed size as a fraction of the input.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <iterator>
#include <string>
#include <vector>

#include "interleaved_rounds.h"
#include "net/compress/compress.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Text: every licence text of the system. Binary: system programs and a
// library. Mixed: the two interleaved in pieces of a few kilobytes.
const bytes& corpus(int kind) {
  static const std::vector<bytes> all = [] {
    bytes text, binary, mixed;
    for (const char* n :
         {"Apache-2.0", "Artistic", "BSD", "CC0-1.0", "GFDL-1.2", "GFDL-1.3", "GPL-1", "GPL-2",
          "GPL-3", "LGPL-2", "LGPL-2.1", "LGPL-3", "MPL-1.1", "MPL-2.0"}) {
      bytes b = read_file(std::string("/usr/share/common-licenses/") + n);
      text.insert(text.end(), b.begin(), b.end());
    }
    for (const char* n : {"/usr/bin/bash", "/usr/bin/ls", "/usr/bin/tar"}) {
      bytes b = read_file(n);
      binary.insert(binary.end(), b.begin(), b.end());
    }
    for (size_t t = 0, b = 0; t < text.size() && b < binary.size(); t += 3000, b += 5000) {
      mixed.insert(mixed.end(), text.begin() + t, text.begin() + std::min(t + 3000, text.size()));
      mixed.insert(mixed.end(), binary.begin() + b,
                   binary.begin() + std::min(b + 5000, binary.size()));
    }
    // Nearly incompressible: random bytes from 200 values, about 4 %
    // smaller as Huffman-coded literals, with hardly a match.
    bytes noisy(1 << 20);
    std::mt19937 r(7);
    for (auto& b : noisy) b = uint8_t(r() % 200);
    return std::vector<bytes>{text, binary, mixed, noisy};
  }();
  return all[kind];
}

const char* kind_name(int kind) {
  return kind == 0 ? "text" : kind == 1 ? "binary" : kind == 2 ? "mixed" : "noisy";
}

size_t our_deflate(const bytes& in, bytes& out) {
  memory_stream s;
  s.input = in.data();
  s.input_length = uint32_t(in.size());
  s.output = out.data();
  s.output_capacity = uint32_t(out.size());
  if (deflate_compress(&s, memory_stream_read, memory_stream_write) != 0) return 0;
  return s.output_position;
}

size_t zlib_deflate(const bytes& in, bytes& out, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

size_t libdeflate_deflate(const bytes& in, bytes& out, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  return n;
}

void report(benchmark::State& state, const bytes& in, size_t compressed) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.counters["size"] = double(compressed) / double(in.size());
  state.SetLabel(kind_name(int(state.range(0))));
}

void BM_deflate_ours(benchmark::State& state) {
  const bytes& in = corpus(int(state.range(0)));
  bytes out(in.size() * 2 + 1024);
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = our_deflate(in, out));
  report(state, in, n);
}

void BM_deflate_zlib(benchmark::State& state) {
  const bytes& in = corpus(int(state.range(0)));
  bytes out(in.size() * 2 + 1024);
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = zlib_deflate(in, out, int(state.range(1))));
  report(state, in, n);
}

void BM_deflate_libdeflate(benchmark::State& state) {
  const bytes& in = corpus(int(state.range(0)));
  bytes out(in.size() * 2 + 1024);
  size_t n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(n = libdeflate_deflate(in, out, int(state.range(1))));
  report(state, in, n);
}

// Every decoder reads the same stream: zlib's level 6 output.
bytes stream_of(int kind) {
  const bytes& in = corpus(kind);
  bytes out(in.size() * 2 + 1024);
  out.resize(zlib_deflate(in, out, 6));
  return out;
}

void BM_inflate_ours(benchmark::State& state) {
  const bytes& in = corpus(int(state.range(0)));
  bytes z = stream_of(int(state.range(0)));
  bytes out(in.size());
  for (auto _ : state) {
    memory_stream s;
    s.input = z.data();
    s.input_length = uint32_t(z.size());
    s.output = out.data();
    s.output_capacity = uint32_t(out.size());
    if (inflate_decompress(&s, memory_stream_read, memory_stream_write, nullptr, false) != 0 ||
        memcmp(out.data(), in.data(), in.size()) != 0)
      state.SkipWithError("inflate failed");
  }
  report(state, in, z.size());
}

void BM_inflate_zlib(benchmark::State& state) {
  const bytes& in = corpus(int(state.range(0)));
  bytes z = stream_of(int(state.range(0)));
  bytes out(in.size());
  for (auto _ : state) {
    z_stream zs{};
    inflateInit2(&zs, -15);
    zs.next_in = z.data();
    zs.avail_in = uInt(z.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    if (inflate(&zs, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&zs);
  }
  report(state, in, z.size());
}

void BM_inflate_libdeflate(benchmark::State& state) {
  const bytes& in = corpus(int(state.range(0)));
  bytes z = stream_of(int(state.range(0)));
  bytes out(in.size());
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    size_t n = 0;
    if (libdeflate_deflate_decompress(d, z.data(), z.size(), out.data(), out.size(), &n) !=
        LIBDEFLATE_SUCCESS)
      state.SkipWithError("inflate failed");
  }
  libdeflate_free_decompressor(d);
  report(state, in, z.size());
}

// Interleaved rounds (interleaved_rounds.h) on each corpus: read the ratio
// counters on a loaded machine. A round decodes or encodes the corpus until
// about 4 MB have passed.
template <class Run>
double time_passes(int passes, Run run) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < passes; ++i) run();
  return seconds_since(start);
}

int passes_for(const bytes& in) { return int(std::max<size_t>(1, (4u << 20) / in.size())); }

bool our_inflate(const bytes& z, bytes& out) {
  memory_stream s;
  s.input = z.data();
  s.input_length = uint32_t(z.size());
  s.output = out.data();
  s.output_capacity = uint32_t(out.size());
  return inflate_decompress(&s, memory_stream_read, memory_stream_write, nullptr, false) == 0;
}

// range(1): 0 against libdeflate, 1 against zlib.
void BM_inflate_interleaved(benchmark::State& state) {
  const int kind = int(state.range(0));
  const bytes& in = corpus(kind);
  const bytes z = stream_of(kind);
  bytes out(in.size());
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  const int passes = passes_for(in);
  const bool zlib = state.range(1) != 0;
  run_interleaved(
      state,
      [&] {
        return time_passes(passes, [&] {
          if (!our_inflate(z, out)) std::abort();
        });
      },
      [&] {
        return time_passes(passes, [&] {
          if (zlib) {
            z_stream zs{};
            inflateInit2(&zs, -15);
            zs.next_in = const_cast<Bytef*>(z.data());
            zs.avail_in = uInt(z.size());
            zs.next_out = out.data();
            zs.avail_out = uInt(out.size());
            if (inflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
            inflateEnd(&zs);
          } else {
            size_t n = 0;
            if (libdeflate_deflate_decompress(d, z.data(), z.size(), out.data(), out.size(), &n) !=
                LIBDEFLATE_SUCCESS)
              std::abort();
          }
        });
      });
  if (memcmp(out.data(), in.data(), in.size()) != 0) state.SkipWithError("inflate differs");
  libdeflate_free_decompressor(d);
  state.SetLabel(std::string(kind_name(kind)) + (zlib ? " vs zlib" : " vs libdeflate"));
}

// Ours beside libdeflate at level 6; size_vs_zlib6 is our size over zlib's
// at level 6 (at most 1 is the goal).
void BM_deflate_interleaved(benchmark::State& state) {
  const int kind = int(state.range(0));
  const bytes& in = corpus(kind);
  bytes out(in.size() * 2 + 1024);
  const int passes = std::max(1, passes_for(in) / 4);
  size_t ours = 0;
  run_interleaved(
      state, [&] { return time_passes(passes, [&] { ours = our_deflate(in, out); }); },
      [&] { return time_passes(passes, [&] { libdeflate_deflate(in, out, 6); }); });
  state.counters["size_vs_zlib6"] = double(ours) / double(zlib_deflate(in, out, 6));
  state.SetLabel(std::string(kind_name(kind)) + " vs libdeflate-6");
}

}  // namespace

BENCHMARK(BM_inflate_interleaved)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deflate_interleaved)->DenseRange(0, 3)->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deflate_ours)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deflate_zlib)->ArgsProduct({{0, 1, 2}, {1, 6}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deflate_libdeflate)->ArgsProduct({{0, 1, 2}, {1, 6}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inflate_ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inflate_zlib)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inflate_libdeflate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
