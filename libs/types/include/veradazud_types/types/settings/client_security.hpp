#pragma once
// The `client_security` section is the client security configuration itself,
// which also travels to stations over the client link.

#include "veradazud_types/types/security.hpp"

namespace veradazud_types::types::settings {

using security::ClientSecurityConfig;

}  // namespace veradazud_types::types::settings
