#include "veradazud_types/white_space.hpp"

#include "settings/text.hpp"

namespace veradazud_types::text {

std::string_view trim_white_space(std::string_view text) {
  return types::settings::detail::trim_white_space(text);
}

}  // namespace veradazud_types::text
