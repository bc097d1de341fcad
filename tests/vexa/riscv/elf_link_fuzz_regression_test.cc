// The link fuzzer's entry point over damaged copies of its stored seeds (an
// object made by clang, a small archive, a small shared library, in the
// link modes the first byte chooses): single-byte changes spread over each
// file and truncations. Nothing may crash, hang or leak.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using bytes = std::vector<uint8_t>;

bytes read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run(const bytes &b) { LLVMFuzzerTestOneInput(b.data(), b.size()); }

TEST(ElfLinkFuzzRegression, MutatedSeeds) {
  // QUARN_TEST_DATA is tests/vexa/riscv/data.
  std::filesystem::path corpus =
      std::filesystem::path(QUARN_TEST_DATA).parent_path().parent_path().parent_path() / "fuzz/corpus/link_fuzz";
  std::vector<bytes> seeds;
  for (const auto &entry : std::filesystem::directory_iterator(corpus)) seeds.push_back(read_file(entry.path()));
  ASSERT_GE(seeds.size(), 3u);
  auto start = std::chrono::steady_clock::now();
  static const uint8_t values[] = {0x00, 0xff, 0x7f, 0x80, 0x01};
  for (const bytes &seed : seeds) {
    run(seed);
    size_t stride = seed.size() / 61 + 1;
    for (size_t at = 1; at < seed.size(); at += stride)
      for (uint8_t v : values) {
        if (seed[at] == v) continue;
        bytes b = seed;
        b[at] = v;
        run(b);
      }
    for (size_t cut = 1; cut < seed.size(); cut += seed.size() / 17 + 1) run(bytes(seed.begin(), seed.begin() + cut));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
