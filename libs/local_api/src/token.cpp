#include "veradazud_local_api/token.hpp"
#include "veradazud_local_api/api_handle.hpp"

#include <openssl/rand.h>

#include <stdexcept>
#include <string_view>

namespace veradazud_local_api {

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A random byte from a per-thread buffer refilled from the system's CSPRNG.
unsigned char random_byte() {
  thread_local unsigned char buf[256];
  thread_local std::size_t pos = sizeof buf;
  if (pos == sizeof buf) {
    if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("random source failed");
    pos = 0;
  }
  return buf[pos++];
}

}  // namespace

std::string generate_token() {
  // 62 * 4 = 248: bytes of 248 and above would favour the first characters,
  // so they are drawn again.
  constexpr unsigned LIMIT = 62 * 4;
  std::string out;
  out.reserve(TOKEN_LENGTH);
  while (out.size() < TOKEN_LENGTH) {
    unsigned const b = random_byte();
    if (b >= LIMIT) continue;
    out += ALPHABET[b % 62];
  }
  return out;
}

bool is_token_form(std::string const& s) {
  if (s.size() != TOKEN_LENGTH) return false;
  for (char c : s)
    if (ALPHABET.find(c) == std::string_view::npos) return false;
  return true;
}

void ShutdownSignal::set() {
  {
    std::lock_guard lk(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

bool ShutdownSignal::is_set() const {
  std::lock_guard lk(mu_);
  return set_;
}

void ShutdownSignal::wait() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return set_; });
}

ApiHandle& ApiHandle::operator=(ApiHandle&& o) noexcept {
  if (this != &o) {
    if (signal_) signal_->set();
    signal_ = std::move(o.signal_);
  }
  return *this;
}

ApiHandle::~ApiHandle() {
  if (signal_) signal_->set();
}

}  // namespace veradazud_local_api
