// Locating addresses: the listing's lookup rule on hand-made listings, the
// listings the build makes checked against llvm-symbolizer over whole programs
// (DWARF 4 and 5), and lookups inside this very test program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/code_location.h"
#include "core/little_endian.h"
#include "tests/platform/temp_folder.h"

namespace {

const std::string binary_dir = KEROVA_BINARY_DIR;
const std::string listing_tool = binary_dir + "/tools/dbg_listing/dbg_listing";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void append_u32(std::string& out, uint32_t v) {
  uint8_t b[4];
  store_u32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

struct listing_builder {
  std::string bytes;
  listing_builder() {
    append_u32(bytes, listing_magic_1);
    append_u32(bytes, listing_magic_2);
  }
  listing_builder& pair(uint32_t a, uint32_t b) {
    append_u32(bytes, a);
    append_u32(bytes, b);
    return *this;
  }
  listing_builder& end() { return pair(0xffffffff, listing_end_line); }
  listing_builder& file(uint32_t number, const std::string& name, const std::string& unused = "") {
    append_u32(bytes, number);
    append_u32(bytes, static_cast<uint32_t>(unused.size()));
    bytes += unused;
    append_u32(bytes, static_cast<uint32_t>(name.size()));
    bytes += name;
    return *this;
  }
  std::string write(const temp_folder& folder) const {
    std::string path = folder / "t.dbg";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

struct lookup_case {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  bool ended;  // the end pair follows the pairs
  uint32_t address;
  int line;
  const char* file;
};

class ListingLookup : public ::testing::TestWithParam<lookup_case> {};

TEST_P(ListingLookup, FindsTheLineByTheNextPairRule) {
  const lookup_case& c = GetParam();
  temp_folder folder;
  listing_builder b;
  for (auto [a, l] : c.pairs) b.pair(a, l);
  if (c.ended) {
    b.end();
    b.file(1, "one.cpp", "ignored text").file(2, "two.cpp").bytes += std::string(4, '\0');
  }
  char name[code_location_name_max + 1];
  EXPECT_EQ(lookup_listing_line(b.write(folder).c_str(), c.address, name), c.line);
  EXPECT_STREQ(name, c.file);
}

const std::vector<std::pair<uint32_t, uint32_t>> four = {
    {0, 1}, {0x1000, 10}, {0x1010, 11}, {0x1020, 12}};
const std::vector<std::pair<uint32_t, uint32_t>> four_and_more = {
    {0, 1}, {0x1000, 10}, {0x1010, 11}, {0x1020, 12}, {0x1030, 0}};
const std::vector<std::pair<uint32_t, uint32_t>> switched = {
    {0, 1}, {0x1000, 10}, {0, 2}, {0x2000, 5}};

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingLookup,
    ::testing::Values(
        lookup_case{"inside", four, true, 0x1015, 11, "one.cpp"},
        lookup_case{"exact", four, true, 0x1010, 11, "one.cpp"},
        lookup_case{"first", four, true, 0x1000, 10, "one.cpp"},
        lookup_case{"last_pair_then_end", four, true, 0x1020, 0, ""},
        lookup_case{"last_pair_then_file_end", four, false, 0x1020, 0, ""},
        lookup_case{"last_pair_then_more", four_and_more, true, 0x1020, 12, "one.cpp"},
        lookup_case{"past_no_line", four_and_more, true, 0x1030, 0, ""},
        lookup_case{"below_all", four, true, 0x0fff, 0, ""},
        lookup_case{"before_file_switch", switched, true, 0x1004, 0, ""},
        lookup_case{"second_file",
                    {{0, 1}, {0x1000, 10}, {0x1800, 0}, {0, 2}, {0x2000, 5}, {0x2010, 6}},
                    true,
                    0x2004,
                    5,
                    "two.cpp"},
        lookup_case{"no_line_pair", {{0, 1}, {0x1000, 0}, {0x1010, 7}}, true, 0x1004, 0, ""},
        lookup_case{"later_pair_wins",
                    {{0, 1}, {0x1000, 3}, {0x1000, 4}, {0x1008, 0}},
                    true,
                    0x1002,
                    4,
                    "one.cpp"}),
    [](const ::testing::TestParamInfo<lookup_case>& info) { return std::string(info.param.name); });

TEST(ListingLookup, LongFileNamesKeepTheirLast32Characters) {
  temp_folder folder;
  std::string long_name = "/very/long/folder/names/for/the/source/file/of/the/crash.cpp";
  listing_builder b;
  b.pair(0, 7).pair(0x400, 3).pair(0x410, 0).end().file(7, long_name).bytes += std::string(4, '\0');
  char name[code_location_name_max + 1];
  EXPECT_EQ(lookup_listing_line(b.write(folder).c_str(), 0x404, name), 3);
  EXPECT_EQ(std::string(name), long_name.substr(long_name.size() - 32));
}

TEST(ListingLookup, DamagedListingsGiveNoLine) {
  temp_folder folder;
  listing_builder good;
  good.pair(0, 1).pair(0x100, 5).pair(0x110, 0).end().file(1, "a.cpp").bytes +=
      std::string(4, '\0');
  char name[code_location_name_max + 1];
  ASSERT_EQ(lookup_listing_line(good.write(folder).c_str(), 0x104, name), 5);
  std::vector<std::string> damaged;
  damaged.push_back("");                                                      // empty
  damaged.push_back(good.bytes.substr(0, 6));                                 // cut in the header
  damaged.push_back(std::string("\x01\x02\x03\x04") + good.bytes.substr(4));  // foreign header
  damaged.push_back(good.bytes.substr(0, 28));                                // no file table
  std::string cut_name = good.bytes.substr(0, good.bytes.size() - 6);         // name cut short
  damaged.push_back(cut_name);
  std::string huge = good.bytes.substr(0, good.bytes.size() - 4 - 5 - 4);
  append_u32(huge, 0xfffffff0);  // a name length far past the end
  damaged.push_back(huge);
  for (const std::string& bytes : damaged) {
    std::string path = folder / "bad.dbg";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(lookup_listing_line(path.c_str(), 0x104, name), 0) << bytes.size();
    EXPECT_STREQ(name, "");
  }
  EXPECT_EQ(lookup_listing_line((folder / "missing.dbg").c_str(), 0x104, name), 0);
}

TEST(ListingPath, ExtensionReplacedOrAppended) {
  struct {
    const char* program;
    const char* listing;
  } cases[] = {{"/opt/w/kerova", "/opt/w/kerova.dbg"},
               {"/opt/w/kerova.exe", "/opt/w/kerova.dbg"},
               {"/opt/w.v2/kerova", "/opt/w.v2/kerova.dbg"},
               {"/opt/w/kerova_server", "/opt/w/kerova_server.dbg"},
               {"kerova", "kerova.dbg"}};
  for (auto& c : cases) {
    char out[64];
    ASSERT_TRUE(make_listing_path(c.program, out, sizeof out));
    EXPECT_STREQ(out, c.listing);
  }
  char tiny[8];
  EXPECT_FALSE(make_listing_path("/opt/w/kerova", tiny, sizeof tiny));
}

[[gnu::noinline]] uint64_t return_address() {
  return reinterpret_cast<uint64_t>(__builtin_return_address(0));
}

TEST(CodeLocation, AddressesInThisProgramResolveThroughItsListing) {
  prepare_code_locations(nullptr);
  uint64_t address = return_address() - 2;
  int line = __LINE__ - 1;  // the line of the call above
  ASSERT_TRUE(address_in_program_code(address));
  code_location where;
  lookup_code_location(address, where);
  std::string file = "tests/core/code_location_test.cpp";
  std::string tail = file.substr(file.size() - code_location_name_max);
  EXPECT_EQ(where.line, line);
  EXPECT_EQ(std::string(where.name), tail);
  char text[80];
  size_t n = format_code_location(address, text, sizeof text);
  EXPECT_EQ(std::string(text, n), tail + ":" + std::to_string(line));
}

TEST(CodeLocation, OtherAddressesGiveTheModuleOrJustTheNumber) {
  prepare_code_locations(nullptr);
  uint64_t in_libc = reinterpret_cast<uint64_t>(&::getpid);
  EXPECT_FALSE(address_in_program_code(in_libc));
  code_location where;
  lookup_code_location(in_libc, where);
  EXPECT_EQ(where.line, 0);
  EXPECT_STREQ(where.name, "libc.so.6");
  char text[80];
  size_t n = format_code_location(in_libc, text, sizeof text);
  char expected[80];
  snprintf(expected, sizeof expected, "%llx (libc.so.6)", static_cast<unsigned long long>(in_libc));
  EXPECT_EQ(std::string(text, n), expected);

  lookup_code_location(0x10, where);
  EXPECT_STREQ(where.name, "");
  n = format_code_location(0x10, text, sizeof text);
  EXPECT_EQ(std::string(text, n), "10");
  // A short buffer is cut, never overrun.
  n = format_code_location(in_libc, text, 5);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(text[4], 0);
}

// Runs a command line made only of our own temp paths.
int run(const std::string& command) { return std::system(command.c_str()); }

struct text_range {
  uint64_t start = 0, size = 0;
};

text_range text_section(const std::string& program, const temp_folder& folder) {
  std::string out = folder / "sections.txt";
  EXPECT_EQ(run("readelf -SW '" + program + "' > '" + out + "'"), 0);
  std::istringstream in(read_file(out));
  std::string line;
  std::regex text(R"(\s+\.text\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+))");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, text))
      return {std::stoull(m[1].str(), nullptr, 16), std::stoull(m[2].str(), nullptr, 16)};
  }
  return {};
}

// Every step-th address of the program's .text: our listing against llvm-symbolizer.
void compare_with_addr2line(const std::string& program, const std::string& listing, uint64_t step) {
  temp_folder folder;
  text_range text = text_section(program, folder);
  ASSERT_GT(text.size, 0u);
  std::string addresses_path = folder / "addresses.txt", answers_path = folder / "answers.txt";
  std::vector<uint64_t> addresses;
  {
    std::ofstream out(addresses_path);
    for (uint64_t a = text.start; a < text.start + text.size; a += step) {
      addresses.push_back(a);
      out << "0x" << std::hex << a << "\n";
    }
  }
  // llvm-symbolizer reads each address in the line table of the unit that
  // holds it (addr2line names the wrong file for merged inline functions).
  ASSERT_EQ(run("llvm-symbolizer-16 --obj='" + program +
                "' --no-inlines --output-style=GNU --functions=none < '" + addresses_path +
                "' > '" + answers_path + "'"),
            0);
  std::istringstream answers(read_file(answers_path));
  std::regex located(R"((.*):(\d+)( \(discriminator \d+\))?)");
  size_t with_line = 0, mismatches = 0;
  for (uint64_t a : addresses) {
    std::string answer;
    ASSERT_TRUE(std::getline(answers, answer));
    std::smatch m;
    int expected_line = 0;
    std::string expected_file;
    if (std::regex_match(answer, m, located) && m[1].str() != "??") {
      expected_line = std::stoi(m[2].str());
      expected_file = m[1].str();
      if (expected_file.size() > code_location_name_max)
        expected_file = expected_file.substr(expected_file.size() - code_location_name_max);
    }
    char name[code_location_name_max + 1];
    int line = lookup_listing_line(listing.c_str(), static_cast<uint32_t>(a), name);
    if (expected_line != 0) ++with_line;
    bool same = line == expected_line && (expected_line == 0 || name == expected_file);
    if (!same && ++mismatches <= 10)
      ADD_FAILURE() << std::hex << a << ": symbolizer " << answer << ", listing " << name << ":"
                    << std::dec << line;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(with_line, addresses.size() / 4);  // start-up code from the C library has no lines
}

TEST(DebugListing, VictimListingAgreesWithSymbolizer) {
  std::string victim = binary_dir + "/tests/core/crash_victim";
  temp_folder folder;
  // Without the source root the names stay whole, as the symbolizer gives them.
  ASSERT_EQ(run("'" + listing_tool + "' '" + victim + "' '" + (folder / "v.dbg") + "' > /dev/null"),
            0);
  compare_with_addr2line(victim, folder / "v.dbg", 3);
}

const char* sample_header = R"(
inline int twice(int x) {
  int y = x * 2;
  return y + (x > 5 ? 1 : 0);
}
)";

const char* sample_source = R"(
#include "sample.h"
#include <cstdio>
static int table[64];
__attribute__((noinline)) int fill(int n) {
  int sum = 0;
  for (int i = 0; i < n && i < 64; ++i) {
    table[i] = twice(i);
    sum += table[i];
  }
  return sum;
}
int main(int argc, char**) {
  int s = fill(argc * 10);
  if (s > 100)
    std::printf("%d\n", s);
  return s & 1;
}
)";

class DebugListingVersions : public ::testing::TestWithParam<const char*> {};

TEST_P(DebugListingVersions, ListingAgreesWithSymbolizer) {
  temp_folder folder;
  std::ofstream(folder / "sample.h") << sample_header;
  std::ofstream(folder / "sample.cpp") << sample_source;
  std::string program = folder / "sample";
  ASSERT_EQ(run(std::string("g++ ") + GetParam() + " -fno-omit-frame-pointer -o '" + program +
                "' '" + (folder / "sample.cpp") + "'"),
            0);
  ASSERT_EQ(run("'" + listing_tool + "' '" + program + "' '" + program + ".dbg' > /dev/null"), 0);
  compare_with_addr2line(program, program + ".dbg", 1);
}

INSTANTIATE_TEST_SUITE_P(Versions, DebugListingVersions,
                         ::testing::Values("-gdwarf-4 -O0", "-gdwarf-4 -O2", "-gdwarf-5 -O0",
                                           "-gdwarf-5 -O2"));

TEST(DebugListing, ProgramWithoutLineTableGetsNoListing) {
  temp_folder folder;
  std::ofstream(folder / "plain.cpp") << "int main() { return 0; }\n";
  std::string program = folder / "plain";
  ASSERT_EQ(run("g++ -g0 -o '" + program + "' '" + (folder / "plain.cpp") + "'"), 0);
  std::ofstream(program + ".dbg") << "stale";
  EXPECT_EQ(run("'" + listing_tool + "' '" + program + "' '" + program + ".dbg' > /dev/null"), 0);
  EXPECT_FALSE(std::ifstream(program + ".dbg").good());
}

TEST(DebugListing, NotAnElfFileIsRefused) {
  temp_folder folder;
  std::ofstream(folder / "junk") << std::string(100, 'x');
  EXPECT_NE(run("'" + listing_tool + "' '" + (folder / "junk") + "' '" + (folder / "junk.dbg") +
                "' 2> /dev/null"),
            0);
  // Cut ELF files: every length of the victim's first bytes, none may crash the tool.
  std::string victim = read_file(binary_dir + "/tests/core/crash_victim");
  for (size_t n : {16, 64, 100, 4096}) {
    std::ofstream(folder / "cut", std::ios::binary | std::ios::trunc) << victim.substr(0, n);
    int status = run("'" + listing_tool + "' '" + (folder / "cut") + "' '" + (folder / "cut.dbg") +
                     "' 2> /dev/null");
    EXPECT_TRUE(WIFEXITED(status)) << n;
    EXPECT_EQ(WEXITSTATUS(status), 1) << n;
  }
}

}  // namespace
