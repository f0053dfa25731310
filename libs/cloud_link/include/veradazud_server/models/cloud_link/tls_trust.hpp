#pragma once
// The TLS settings of the live link: the peer's
// certificate is checked against the system's certificate store, and its
// name against the host. The app setting "cloud.trust_os_certs" is read on
// first use and remembered; set_trust_os_certs writes both, so a change
// applies from the next session on.
//
// Include from .cpp files only (Asio).

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "veradazud_types/result.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::tls_trust {

inline constexpr char TRUST_OS_CERTS_KEY[] = "cloud.trust_os_certs";

bool trust_os_certs(veradazud_db::DbConn& db);
[[nodiscard]] veradazud_types::Result<void> set_trust_os_certs(veradazud_db::DbConn& db, bool on);

}  // namespace veradazud_server::models::tls_trust

namespace veradazud_server::models::cloud_link {

// A client context for one session.
std::shared_ptr<boost::asio::ssl::context> tls_context_for(veradazud_db::DbConn& db);

}  // namespace veradazud_server::models::cloud_link
