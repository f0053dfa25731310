// Replays the envelope fuzz target's corpus through the decoder, so that every
// input the fuzzer kept stays handled by the default test build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "envelope_fuzz_check.hpp"

TEST(FuzzCorpus, EveryKeptInputDecodesOrFailsCleanly) {
  std::size_t n = 0;
  for (auto const& e : std::filesystem::directory_iterator(VZ_FUZZ_CORPUS_DIR)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::vector<std::uint8_t> const bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(vz_fuzz::check_envelope_bytes(bytes)) << e.path();
    ++n;
  }
  EXPECT_GT(n, 0u) << "the corpus is missing";
}
