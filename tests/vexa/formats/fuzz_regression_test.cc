// Every file of data/fuzz_regressions is an input the formats fuzzer once
// failed on; under the sanitizers each must now pass through cleanly.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(FormatsFuzzRegressions, EveryRecordedInputRunsCleanly)
{
  int seen = 0;
  for (const auto &entry : std::filesystem::directory_iterator(QUARN_TEST_DATA "/fuzz_regressions")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    ++seen;
  }
  EXPECT_GT(seen, 0);
}
