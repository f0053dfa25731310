#include "veradazud_server/models/cloud_credential.hpp"

#include <atomic>

namespace veradazud_server::models::cloud_credential {

namespace {
std::atomic<bool> READY{false};
}

void mark_ready() { READY.store(true); }
bool is_ready() { return READY.load(); }
void reset_for_tests() { READY.store(false); }

}  // namespace veradazud_server::models::cloud_credential
