#pragma once
// The local queue of changes waiting to be copied to the vendor's cloud.

#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::cloud::queries {

using veradazud_types::Result;

// Inserts one row (entity type, entity id, operation "upsert" or "delete",
// payload text) into cloud_sync_queue; the rest takes its defaults.
[[nodiscard]] Result<void> enqueue_sync(Connection& c, std::string_view entity_type, std::string_view entity_id,
                                        std::string_view op, std::string_view payload);

}  // namespace veradazud_db::cloud::queries
