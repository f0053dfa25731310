#pragma once
// Bringing the settings file into line with the database's money scale, at
// every start (before the file is read) and before every change of scale:
//   - an interrupted change (both markers present) is finished: the file's
//     pricing section becomes the marker's, then the markers go;
//   - a file whose digits lag behind the database is rescaled to them;
//   - a database without digits takes them from a readable file.
// Anything inconsistent is refused with "fractionDigitsRecoveryFailed" and
// nothing is changed by that call; so is a file whose money scale cannot be
// read (not JSON, or its pricing section damaged) while the database has one:
// prices read at a wrong scale would be worse than no settings.

#include <filesystem>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud::settings {

[[nodiscard]] veradazud_types::Result<void> recover_money_scale_settings(veradazud_db::DbConn& db,
                                                                        std::filesystem::path const& settings_file,
                                                                        std::filesystem::path const& consoles_dir);

}  // namespace VeradAzud::settings
