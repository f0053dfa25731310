#pragma once
// Writes bits most significant first, and Exp-Golomb codes: parameter sets
// made by hand for the bitstream tests and the recorder's benchmark.

#include <cstdint>
#include <vector>

namespace vz_test_bits {

struct BitWriter {
  std::vector<std::uint8_t> bytes;
  int used = 8;
  void bit(unsigned b) {
    if (used == 8) {
      bytes.push_back(0);
      used = 0;
    }
    if (b) bytes.back() |= static_cast<std::uint8_t>(0x80 >> used);
    ++used;
  }
  void bits(std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void ue(std::uint32_t v) {
    std::uint64_t x = std::uint64_t{v} + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    for (int i = 0; i < len; ++i) bit(0);
    bits(static_cast<std::uint32_t>(x), len + 1);
  }
};

}  // namespace vz_test_bits
