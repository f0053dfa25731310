#pragma once
// Inside the holder: the readiness flag back to false (tests only).

namespace veradazud_server::models::cloud_credential::detail {

void reset_ready();

}  // namespace veradazud_server::models::cloud_credential::detail
