#pragma once
// Tokens of the local API on 127.0.0.1: 40 characters, each one of the 62
// letters and digits, drawn uniformly from a cryptographic random source.

#include <cstddef>
#include <string>

namespace veradazud_local_api {

inline constexpr std::size_t TOKEN_LENGTH = 40;

std::string generate_token();

// True for a text of exactly TOKEN_LENGTH ASCII letters and digits.
bool is_token_form(std::string const& s);

}  // namespace veradazud_local_api
