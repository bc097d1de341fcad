// The fuzz target's inputs: the stored corpus, and each seed with bytes of
// its headers (and a sample of the rest) replaced by telling values, must
// all end without a fault (the sanitizers and the test's time make the
// checks).
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> stored_corpus() {
  std::vector<std::vector<uint8_t>> inputs;
  DIR *directory = opendir(QUARN_CTF_CORPUS);
  if (directory == nullptr) return inputs;
  while (dirent *entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(std::string(QUARN_CTF_CORPUS) + "/" + entry->d_name, std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  closedir(directory);
  return inputs;
}

TEST(CtfFuzzInputs, StoredCorpusAndByteMutations) {
  std::vector<std::vector<uint8_t>> inputs = stored_corpus();
  ASSERT_GE(inputs.size(), 5u);
  for (const std::vector<uint8_t> &input : inputs) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
    for (size_t at = 1; at < input.size(); at += at < 64 ? 1 : 29) {
      for (uint8_t value : {0x7f, 0xff}) {
        std::vector<uint8_t> mutated = input;
        mutated[at] = value;
        LLVMFuzzerTestOneInput(mutated.data(), mutated.size());
      }
    }
    // Every length cut short.
    for (size_t length = 0; length < input.size(); length += 37) LLVMFuzzerTestOneInput(input.data(), length);
  }
}

}  // namespace
