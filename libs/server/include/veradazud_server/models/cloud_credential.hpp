#pragma once
// Whether the cloud credential is ready: the live link marks it once it has
// settled the cloud access token at start-up. Tasks that talk to the cloud
// wait for it a bounded time and then go on with whatever token is stored.

namespace veradazud_server::models::cloud_credential {

void mark_ready();
bool is_ready();
// Tests only: back to not ready.
void reset_for_tests();

}  // namespace veradazud_server::models::cloud_credential
