// Picture memory: the vector of pixels it backs behaves as any other, small
// pictures and big ones alike, and the big ones are mapped whole huge pages
// at a time with huge pages asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "gui/picture_memory.h"

namespace {

// The VmFlags line of the mapping that holds address, empty when none does.
std::string mapping_flags(const void* address) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
      inside = from <= a && a < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return "";
}

// True when the kernel takes huge page advice at all.
bool huge_pages_offered() {
  std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string setting;
  std::getline(f, setting);
  return !setting.empty() && setting.find("[never]") == std::string::npos;
}

TEST(PictureMemory, PixelsKeepTheirValuesAtEverySize) {
  const size_t huge = PICTURE_HUGE_BYTES / 4;
  for (size_t count : {size_t{1}, size_t{17}, huge - 1, huge, huge + 1, size_t{2096} * 920}) {
    SCOPED_TRACE(count);
    picture_pixels p(count, 0xFF123456u);
    ASSERT_EQ(p.size(), count);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.data()) % 64, 0u);
    for (size_t i = 0; i < count; i++) ASSERT_EQ(p[i], 0xFF123456u) << i;
    for (size_t i = 0; i < count; i++) p[i] = static_cast<uint32_t>(i * 2654435761u);
    // Growing moves the pixels into new memory and frees the old.
    p.resize(count * 2 + 3, 7);
    for (size_t i = 0; i < count; i++) ASSERT_EQ(p[i], static_cast<uint32_t>(i * 2654435761u));
    for (size_t i = count; i < p.size(); i++) ASSERT_EQ(p[i], 7u);
    p.assign(count, 9);
    p.shrink_to_fit();
    EXPECT_EQ(p.back(), 9u);
  }
}

TEST(PictureMemory, BigPicturesAskForHugePages) {
  picture_pixels big(static_cast<size_t>(2096) * 920, 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big.data()) % (2 << 20), 0u);
  const std::string flags = mapping_flags(big.data());
  ASSERT_FALSE(flags.empty());
  if (!huge_pages_offered()) GTEST_SKIP() << "no transparent huge pages here";
  EXPECT_NE((flags + " ").find(" hg "), std::string::npos) << flags;
  picture_pixels small(PICTURE_HUGE_BYTES / 4 - 1, 0);
  EXPECT_EQ((mapping_flags(small.data()) + " ").find(" hg "), std::string::npos);
}

}  // namespace
