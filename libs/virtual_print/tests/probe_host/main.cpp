// A stand-in for the server program as the probe's parent starts it. Under
// its own name it is the real probe child (the switches of the server's
// first start-up step); started through a link with one of the names below
// it misbehaves the way a hostile print file could make a child misbehave,
// so that the tests see the real budget stop it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "veradazud_virtual_print/probe.hpp"

int main(int argc, char** argv) {
  std::string const self = argv[0];
  std::string const name = self.substr(self.find_last_of('/') + 1);
  if (name == "burn-cpu") {
    volatile unsigned long long spin = 0;
    for (;;) spin = spin + 1;
  }
  if (name == "sleep-forever") {
    for (;;) ::pause();
  }
  if (name.rfind("alloc-", 0) == 0) {
    // Reserves the named number of MiB of address space; answers like a
    // probe when it got them, exits 3 when the budget refused them.
    std::size_t const mib = std::strtoull(name.c_str() + 6, nullptr, 10);
    void* p = std::malloc(mib << 20);
    if (p == nullptr) return 3;
    std::printf("pages=1\nbox=%zu 1\n", mib);
    std::free(p);
    return 0;
  }
  veradazud_virtual_print::probe::run_if_requested(argc, argv);
  return 0;
}
