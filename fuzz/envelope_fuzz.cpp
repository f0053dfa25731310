// libFuzzer target: the client link's envelope decoder fed with arbitrary
// bytes (run under AddressSanitizer; see fuzz/CMakeLists.txt).
#include <cstdlib>

#include "envelope_fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (!vz_fuzz::check_envelope_bytes({data, size})) std::abort();
  return 0;
}
