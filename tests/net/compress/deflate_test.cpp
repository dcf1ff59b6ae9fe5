// The compressor: its streams decode to the input under zlib, Python's zlib
// module and our decoder, across block and window limits; block choice,
// run handling and callback failures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "compress_test_util.h"
#include "net/compress/deflate_internal.h"

namespace {

struct corpus_case {
  std::string name;
  std::function<bytes()> make;
};

std::vector<corpus_case> corpus() {
  // clang-format off
  std::vector<corpus_case> c = {
      {"empty", [] { return bytes(); }},
      {"one_byte", [] { return bytes{0x41}; }},
      {"one_zero", [] { return bytes{0}; }},
      {"two_bytes", [] { return bytes{1, 2}; }},
      {"three_same", [] { return bytes(3, 'x'); }},
      {"text", [] { return license_text(); }},
      {"program", [] { return program_bytes(); }},
      {"random_100k", [] { return random_bytes(100000, 1); }},
      {"run_1m", [] { return bytes(1 << 20, 0x5a); }},
      {"run_259", [] { return bytes(259, 0); }},
      {"short_period", [] { return repeat_to({1, 2, 3, 4, 5, 6, 7}, 200000); }},
      {"mixed_300k", [] { return mixed_bytes(300000, 2); }},
      // A random block repeated 32,767 bytes later: the farthest distance.
      {"far_repeat", [] {
         bytes r = random_bytes(32767, 3);
         bytes b = r;
         b.insert(b.end(), r.begin(), r.end());
         b.insert(b.end(), r.begin(), r.end());
         return b;
       }},
      // Long matches broken by one byte, so the lazy step has work.
      {"near_repeats", [] {
         bytes t = license_text(), b;
         for (size_t i = 0; i < 40; i++) {
           b.insert(b.end(), t.begin() + i * 997, t.begin() + i * 997 + 700);
           b.push_back(uint8_t(i));
         }
         return repeat_to(b, 150000);
       }},
  };
  // clang-format on
  // Sizes around the window, block and stored-block limits, of each kind.
  for (size_t n : {32511, 32512, 32513, 32767, 32768, 32769, 65279, 65280, 65281, 65535, 65536,
                   65537, 98304, 131071, 131072, 131073}) {
    c.push_back({"text_" + std::to_string(n), [n] { return repeat_to(license_text(), n); }});
    c.push_back({"random_" + std::to_string(n), [n] { return random_bytes(n, uint32_t(n)); }});
    c.push_back({"mixed_" + std::to_string(n), [n] { return mixed_bytes(n, uint32_t(n)); }});
  }
  return c;
}

struct compressed_case {
  std::string name;
  bytes input, output;
  int status;
};

// Compressed once, checked by each peer.
const std::vector<compressed_case>& compressed_corpus() {
  static const std::vector<compressed_case> all = [] {
    std::vector<compressed_case> v;
    for (const auto& c : corpus()) {
      compressed_case k{c.name, c.make(), {}, 0};
      k.status = our_deflate(k.input, k.output);
      v.push_back(std::move(k));
    }
    return v;
  }();
  return all;
}

TEST(Deflate, CorpusDecodesUnderZlibAndOurInflate) {
  for (const auto& c : compressed_corpus()) {
    SCOPED_TRACE(c.name);
    const bytes& in = c.input;
    const bytes& z = c.output;
    ASSERT_EQ(c.status, 0);
    bytes back;
    ASSERT_EQ(zlib_inflate(z, back), Z_STREAM_END);
    EXPECT_TRUE(back == in);
    ASSERT_EQ(our_inflate(z, back), 0);
    EXPECT_TRUE(back == in);
  }
}

TEST(Deflate, CorpusDecodesUnderPython) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(KEROVA_BINARY_DIR) / "test_output" / "deflate_python";
  fs::remove_all(dir);
  fs::create_directories(dir);
  int count = 0;
  for (const auto& c : compressed_corpus()) {
    const bytes& in = c.input;
    const bytes& z = c.output;
    std::ofstream(dir / (c.name + ".raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(in.data()), in.size());
    std::ofstream(dir / (c.name + ".deflate"), std::ios::binary)
        .write(reinterpret_cast<const char*>(z.data()), z.size());
    count++;
  }
  std::ofstream(dir / "check.py")
      << "import pathlib, sys, zlib\n"
         "d = pathlib.Path(sys.argv[1]); n = 0\n"
         "for f in sorted(d.glob('*.deflate')):\n"
         "    if zlib.decompress(f.read_bytes(), -15) != f.with_suffix('.raw').read_bytes():\n"
         "        print('mismatch', f.name); sys.exit(1)\n"
         "    n += 1\n"
         "print(n)\n";
  std::string cmd = "python3 '" + (dir / "check.py").string() + "' '" + dir.string() + "' > '" +
                    (dir / "result.txt").string() + "'";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream result(dir / "result.txt");
  int checked = -1;
  result >> checked;
  EXPECT_EQ(checked, count);
}

TEST(Deflate, EmptyInputIsOneFixedBlockOfTwoBytes) {
  EXPECT_EQ(our_deflate(bytes()), (bytes{0x03, 0x00}));
}

TEST(Deflate, IncompressibleInputIsStored) {
  bytes in = random_bytes(200000, 7);
  bytes z = our_deflate(in);
  stream_summary s = summarize_stream(z);
  ASSERT_EQ(s.status, 0);
  for (int t : s.block_types) EXPECT_EQ(t, 0);
  EXPECT_LE(z.size(), in.size() + 5 * s.block_types.size() + 1);
  EXPECT_TRUE(s.output == in);
}

TEST(Deflate, BlockTypeFollowsCost) {
  struct row {
    const char* name;
    bytes input;
    int type;
  };
  // 64 symbols without a repeated three-byte string: no matches, codes of
  // about 6 bits beat fixed 8-bit literals.
  bytes de_bruijn;
  {
    const int k = 64, n = 3;
    std::vector<int> a(k * n, 0);
    std::function<void(int, int)> db = [&](int t, int p) {
      if (t > n) {
        if (n % p == 0)
          for (int j = 1; j <= p; j++) de_bruijn.push_back(uint8_t('0' + a[j]));
      } else {
        a[t] = a[t - p];
        db(t + 1, p);
        for (int j = a[t - p] + 1; j < k; j++) {
          a[t] = j;
          db(t + 1, t);
        }
      }
    };
    db(1, 1);
    de_bruijn.resize(20000);
  }
  std::vector<row> rows = {
      {"short text", bytes{'h', 'e', 'l', 'l', 'o', ' ', 'h', 'e', 'l', 'l', 'o'}, 1},
      {"text", repeat_to(license_text(), 30000), 2},
      {"random", random_bytes(30000, 9), 0},
      {"no matches", de_bruijn, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    stream_summary s = summarize_stream(our_deflate(r.input));
    ASSERT_EQ(s.status, 0);
    ASSERT_EQ(s.block_types.size(), 1u);
    EXPECT_EQ(s.block_types[0], r.type);
    EXPECT_TRUE(s.output == r.input);
  }
  // The dynamic block without distances still carries two distance codes of length 1.
  stream_summary s = summarize_stream(our_deflate(de_bruijn));
  EXPECT_EQ(s.matches, 0u);
  ASSERT_EQ(s.dist_lengths.size(), 1u);
  EXPECT_EQ(s.dist_lengths[0], (std::vector<uint8_t>{1, 1}));
}

TEST(Deflate, LongRunIsMatchesOf258AtDistance1) {
  bytes in(10 * 258 + 1, 'q');
  stream_summary s = summarize_stream(our_deflate(in));
  ASSERT_EQ(s.status, 0);
  EXPECT_TRUE(s.output == in);
  EXPECT_EQ(s.literals, 1u);
  EXPECT_EQ(s.matches_258_at_1, 10u);
  EXPECT_EQ(s.other_matches, 0u);
}

TEST(Deflate, FarRepeatUsesLongDistances) {
  bytes r = random_bytes(32000, 11);
  bytes in = r;
  in.insert(in.end(), r.begin(), r.end());
  stream_summary s = summarize_stream(our_deflate(in));
  ASSERT_EQ(s.status, 0);
  EXPECT_TRUE(s.output == in);
  EXPECT_EQ(s.farthest, 32000u);
  EXPECT_EQ(s.longest_match, 258u);
}

// Reads in pieces of 1 to 7 bytes.
struct trickle {
  const bytes* in;
  size_t pos = 0;
  uint32_t step = 0;
};

int trickle_read(void* context, std::span<uint8_t> buffer) {
  auto& t = *static_cast<trickle*>(context);
  size_t n = std::min({buffer.size(), t.in->size() - t.pos, size_t(1 + t.step++ % 7)});
  if (n > 0) memcpy(buffer.data(), t.in->data() + t.pos, n);
  t.pos += n;
  return int(n);
}

bytes* trickle_sink;
int collect_write(void*, std::span<const uint8_t> b) {
  trickle_sink->insert(trickle_sink->end(), b.begin(), b.end());
  return int(b.size());
}

TEST(Deflate, ShortReadsGiveTheSameOutput) {
  for (size_t n : {0, 1, 1000, 65536, 100000}) {
    bytes in = mixed_bytes(n, uint32_t(n) + 5);
    trickle t{&in};
    bytes out;
    trickle_sink = &out;
    ASSERT_EQ(deflate_compress(&t, trickle_read, collect_write), 0);
    EXPECT_TRUE(out == our_deflate(in)) << n;
  }
}

int failing_read(void* context, std::span<uint8_t> buffer) {
  int& calls = *static_cast<int*>(context);
  if (calls++ == 3) return -1;
  memset(buffer.data(), 'a' + calls, buffer.size());
  return int(buffer.size());
}

int oversized_read(void*, std::span<uint8_t> buffer) { return int(buffer.size()) + 1; }

int refusing_write(void*, std::span<const uint8_t> b) { return int(b.size()) - 1; }

TEST(Deflate, CallbackFailures) {
  int calls = 0;
  bytes out;
  trickle_sink = &out;
  EXPECT_EQ(deflate_compress(&calls, failing_read, collect_write), DEFLATE_ERROR_READ);
  EXPECT_EQ(deflate_compress(nullptr, oversized_read, collect_write), DEFLATE_ERROR_READ);
  bytes in = random_bytes(100000, 4);
  memory_stream s;
  s.input = in.data();
  s.input_length = uint32_t(in.size());
  EXPECT_EQ(deflate_compress(&s, memory_stream_read, refusing_write), DEFLATE_ERROR_WRITE);
}

}  // namespace

namespace {

int collect_into(void* context, std::span<const uint8_t> b) {
  auto& out = *static_cast<bytes*>(context);
  out.insert(out.end(), b.begin(), b.end());
  return int(b.size());
}

int take_nothing(void*, std::span<const uint8_t>) { return 0; }

TEST(Deflate, WriteStoredBytesPadsThenAppends) {
  auto w = std::make_unique<deflate_bit_writer>();
  w->count = 0;
  w->bits = 0;
  w->bit_count = 0;
  w->write = collect_into;
  w->status = 0;
  bytes out;
  deflate_put_bits(*w, &out, 0x5, 3);    // three pending bits
  bytes data = random_bytes(70000, 71);  // more than two buffers' worth
  ASSERT_EQ(deflate_write_stored_bytes(data.data(), uint32_t(data.size()), *w, &out), 0);
  EXPECT_EQ(out.size(), 65536u);  // two full buffers handed over so far
  ASSERT_EQ(deflate_finish_writer(*w, &out), 0);
  ASSERT_EQ(out.size(), 1 + data.size());
  EXPECT_EQ(out[0], 0x05);
  EXPECT_TRUE(bytes(out.begin() + 1, out.end()) == data);

  w->count = 0;
  w->bits = 0;
  w->bit_count = 0;
  w->write = take_nothing;
  w->status = 0;
  EXPECT_EQ(deflate_write_stored_bytes(data.data(), uint32_t(data.size()), *w, nullptr),
            DEFLATE_ERROR_WRITE);
}

// The compressor keeps its work areas per thread: what an earlier call left
// in them changes no byte of a later call's output.
TEST(Deflate, OutputDoesNotDependOnEarlierCalls) {
  const std::vector<bytes> inputs = {license_text(), random_bytes(70000, 5), mixed_bytes(90000, 6),
                                     bytes(1000, 'q'), {1, 2, 3}};
  std::vector<bytes> fresh;
  std::thread([&] {
    for (const bytes& in : inputs) {
      our_deflate(random_bytes(66000, 9));  // leaves other bytes behind
      fresh.push_back(our_deflate(in));
    }
  }).join();
  for (size_t i = inputs.size(); i-- > 0;) {
    bytes again = our_deflate(inputs[i]);
    EXPECT_TRUE(again == fresh[i]) << i;
    bytes back;
    ASSERT_EQ(our_inflate(again, back), 0);
    EXPECT_TRUE(back == inputs[i]) << i;
  }
}

}  // namespace
