#pragma once
// Which process on a station shows that a lent game account is in use: the
// provider's configured process, the menu application's executable, or the
// launcher of the four known stores on the station's operating system.

#include <optional>
#include <string>
#include <string_view>

namespace veradazud_server::models::game_license::pool_manager {

// The file name of a path: white space trimmed, trailing '/' and '\\'
// dropped, cut after the last separator left (the whole text when none).
std::string file_name_of_path(std::string_view path);

// The launcher process of the provider's store on that platform, or nothing
// for a provider of no known store.
std::optional<std::string> provider_default_process_name(std::string_view provider_key, std::string_view platform);
// True when the name is one of the launcher names of the provider's store.
bool is_known_provider_default(std::string_view provider_key, std::string_view process_name);
// The process the station watches; possibly empty.
std::string resolve_watch_process_name(std::string_view provider_key, std::string_view configured_process_name,
                                       std::string_view executable_hint, std::string_view platform);

}  // namespace veradazud_server::models::game_license::pool_manager
