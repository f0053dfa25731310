#pragma once
// The cloud origin the contribution reports and the owner's day summaries
// are sent to: the "cloud.url" setting's scheme, host and port, over https
// unless it names this machine.

#include <string>

#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_server/models/cloud_https.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::telemetry {

using cloud_http::enforce_https;

// The origin from the "cloud.url" setting (the vendor's when it is missing,
// blank or unreadable), never with a path or a trailing slash.
std::string api_base(veradazud_db::DbConn& db);
std::string cloud_api_base(veradazud_db::DbConn& db);

}  // namespace veradazud_server::models::telemetry
