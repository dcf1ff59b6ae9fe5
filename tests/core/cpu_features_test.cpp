// The processor's answers against the kernel's own reading of them
// (/proc/cpuinfo), and none at all in the portable build.
#include "core/cpu_features.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::set<std::string> kernel_flags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string w; words >> w;) flags.insert(w);
    return flags;
  }
  return {};
}

struct feature_case {
  cpu_feature feature;
  std::vector<std::string> flags;  // all of them
};

const feature_case cases[] = {
    {cpu_feature::sse2, {"sse2"}},
    {cpu_feature::ssse3, {"ssse3"}},
    {cpu_feature::sse4_1, {"sse4_1"}},
    {cpu_feature::pclmul, {"pclmulqdq"}},
    {cpu_feature::aes, {"aes"}},
    {cpu_feature::bmi2, {"bmi2"}},
    {cpu_feature::sha, {"sha_ni"}},
    {cpu_feature::avx2, {"avx2"}},
    {cpu_feature::fma, {"fma"}},
    {cpu_feature::avx512, {"avx512f", "avx512vl", "avx512dq", "avx512bw"}},
    {cpu_feature::adx, {"adx"}},
};

TEST(CpuFeaturesTest, AnswersAsTheKernelReadsTheProcessor) {
#if !defined(__x86_64__) || defined(KEROVA_PORTABLE)
  GTEST_SKIP() << "no instruction-set paths in this build";
#else
  const std::set<std::string> flags = kernel_flags();
  if (flags.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  for (const feature_case& c : cases) {
    bool all = true;
    for (const std::string& f : c.flags) all = all && flags.count(f) != 0;
    EXPECT_EQ(cpu_has(c.feature), all) << c.flags.front();
  }
  EXPECT_TRUE(cpu_has(cpu_feature::sse2));  // in every x86-64
#endif
}

// The portable build takes none of the paths, whatever the processor has.
TEST(CpuFeaturesTest, PortableBuildUsesNone) {
#if !defined(KEROVA_PORTABLE)
  GTEST_SKIP() << "not the portable build";
#else
  EXPECT_EQ(cpu_features_detected(), 0u);
  for (const feature_case& c : cases) EXPECT_FALSE(cpu_has(c.feature)) << c.flags.front();
#endif
}

TEST(CpuFeaturesTest, TheKeptAnswersAreTheProcessors) {
  const uint32_t now = cpu_features_detected();
  for (const feature_case& c : cases) {
    EXPECT_EQ(cpu_has(c.feature), (now >> static_cast<int>(c.feature) & 1) != 0)
        << c.flags.front();
  }
}

}  // namespace
