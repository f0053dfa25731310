// The walk-in signup form's own rules: the fields by their modes, the e-mail
// and national-id rules, the password length, the contact mask, the version
// gates and the status of the member store's refusals.

#include <gtest/gtest.h>

#include "veradazud_server/models/server/login/walkin_signup.hpp"

namespace {

namespace ws = veradazud_server::models::server::walkin_signup;
using veradazud_types::types::settings::WalkinFieldMode;

// Feeds the walk-in form rules tables of input and compares the exact result or error text. The
// field tests go through form_extras, which changes the data it is given: the trimmed name and
// phone are written back there, while the other four values come back as the result. The remaining
// rules are called directly with plain values.
constexpr WalkinFieldMode OFF = WalkinFieldMode::Off;
constexpr WalkinFieldMode OPT = WalkinFieldMode::Optional;
constexpr WalkinFieldMode REQ = WalkinFieldMode::Required;

std::string outcome(ws::WalkinFormFields const& modes, ws::WalkinSignupDirectData d, bool tr = false) {
  auto r = ws::form_extras(modes, tr, d);
  return r ? "ok" : r.error();
}

// Six arguments of one type, in the positional order of WalkinFormFields: two swapped by mistake
// still compile and test the wrong field.
ws::WalkinFormFields modes(WalkinFieldMode name, WalkinFieldMode phone, WalkinFieldMode email, WalkinFieldMode dob,
                           WalkinFieldMode gender, WalkinFieldMode nid) {
  return {name, phone, email, dob, gender, nid};
}

TEST(WalkinFormRules, FieldsByTheirModesFirstFailureWins) {
  ws::WalkinSignupDirectData blank;
  ws::WalkinSignupDirectData filled;
  // The blanks around name, phone and e-mail are there to be trimmed; 2000-02-29 is a real leap
  // day, and AB12 passes because the checksum flag is false.
  filled.display_name = " Ann ";
  filled.mobile = " 555 ";
  filled.email = " a@b.co ";
  filled.birth_date = "2000-02-29";
  filled.gender = "female";
  filled.national_id = "AB12";
  struct Case {
    char const* name;
    ws::WalkinFormFields m;
    ws::WalkinSignupDirectData d;
    char const* want;
  } const cases[] = {
      {"all off", modes(OFF, OFF, OFF, OFF, OFF, OFF), blank, "ok"},
      {"all optional and blank", modes(OPT, OPT, OPT, OPT, OPT, OPT), blank, "ok"},
      {"name first", modes(REQ, REQ, REQ, REQ, REQ, REQ), blank, "fullNameRequired"},
      {"phone", modes(OFF, REQ, REQ, OFF, OFF, OFF), blank, "phoneRequired"},
      {"email", modes(OFF, OFF, REQ, OFF, OFF, OFF), blank, "emailRequired"},
      {"dob", modes(OFF, OFF, OFF, REQ, OFF, OFF), blank, "dateOfBirthRequired"},
      {"gender", modes(OFF, OFF, OFF, OFF, REQ, OFF), blank, "genderRequired"},
      {"national id", modes(OFF, OFF, OFF, OFF, OFF, REQ), blank, "nationalIdRequired"},
      {"all filled", modes(REQ, REQ, REQ, REQ, REQ, REQ), filled, "ok"},
  };
  // With every field required and blank the name is reported, and the phone row also requires the
  // e-mail yet wants the phone's error, which pins the order of the checks.
  for (auto const& k : cases) EXPECT_EQ(outcome(k.m, k.d), k.want) << k.name;

  auto d = filled;
  auto x = ws::form_extras(modes(REQ, OPT, OPT, OPT, OPT, OPT), false, d);
  ASSERT_TRUE(x) << x.error();
  EXPECT_EQ(d.display_name, "Ann");
  EXPECT_EQ(d.mobile, "555");
  EXPECT_EQ(*x, (ws::WalkinMemberExtras{"a@b.co", "2000-02-29", "female", "AB12"}));
  // A field that is off is dropped even when sent.
  auto off = filled;
  auto none = ws::form_extras(modes(OFF, OFF, OFF, OFF, OFF, OFF), false, off);
  ASSERT_TRUE(none);
  EXPECT_EQ(off.display_name, "");
  EXPECT_EQ(off.mobile, "");
  EXPECT_EQ(*none, ws::WalkinMemberExtras{});
}

TEST(WalkinFormRules, EmailGenderAndDateRules) {
  auto const only_email = modes(OFF, OFF, OPT, OFF, OFF, OFF);
  std::string const local = "a@";
  std::string domain_250(248, 'x');
  domain_250 += ".co";  // 2 + 248 + 3 = 253 characters with "a@"
  struct Case {
    std::string email;
    char const* want;
  } const cases[] = {
      {"a@b.c", "ok"},
      {"a@bc", "invalidEmail"},
      {"@b.c", "invalidEmail"},
      {"a@b..c", "invalidEmail"},
      {"a@.b.c", "invalidEmail"},
      {"a@b.c.", "invalidEmail"},
      {"a b@c.d", "invalidEmail"},
      {"a@b@c.d", "invalidEmail"},
      {local + domain_250 + "x", "ok"},       // 254
      {local + domain_250 + "xy", "invalidEmail"},  // 255
  };
  for (auto const& k : cases) {
    ws::WalkinSignupDirectData d;
    d.email = k.email;
    EXPECT_EQ(outcome(only_email, d), k.want) << k.email.size() << " " << k.email.substr(0, 12);
  }
  // Matching is exact and lower case; an unrecognised value in a required field gives the same
  // error as a blank one.
  for (auto const& [gender, want] : {std::pair{"male", "ok"}, {"unknown", "ok"}, {"Male", "genderRequired"},
                                     {"other", "genderRequired"}}) {
    ws::WalkinSignupDirectData d;
    d.gender = gender;
    EXPECT_EQ(outcome(modes(OFF, OFF, OFF, OFF, REQ, OFF), d), want) << gender;
  }
  // An optional field is still checked once filled: here a day that does not exist, one before
  // 1900, one far in the future and a day-first order.
  for (auto const* date : {"2001-02-30", "1899-12-31", "2999-01-01", "31-01-2000"}) {
    ws::WalkinSignupDirectData d;
    d.birth_date = date;
    EXPECT_EQ(outcome(modes(OFF, OFF, OFF, OPT, OFF, OFF), d), "invalidDateOfBirth") << date;
  }
}

TEST(WalkinFormRules, NationalIdRules) {
  // 1 and eight zeros: (7 * 1 - 0 + 100) % 10 = 7 is the tenth digit, (1 + 7) % 10 = 8 the eleventh.
  struct Case {
    char const* id;
    // True asks for eleven digits ending in two check digits; false takes 4 to 20 ASCII letters or
    // digits.
    bool checksum;
    bool valid;
  } const cases[] = {
      {"10000000078", true, true},   {"10000000079", true, false}, {"10000000068", true, false},
      {"00000000000", true, false},  {"1000000007", true, false},  {"100000000780", true, false},
      {"1000000007a", true, false},  {"abcd", false, true},        {"abc", false, false},
      {"A1B2C3D4E5F6G7H8I9J0", false, true}, {"A1B2C3D4E5F6G7H8I9J0K", false, false},
      {"ab-cd", false, false},       {"ab cd", false, false},      {"\xc3\xa9" "abc", false, false},
  };
  // Eleven zeros satisfy both sums, (7 * 0 - 0 + 100) % 10 = 0 and 0 % 10 = 0, yet must be
  // refused, so the sums alone are not enough. The last literal is split because the hex escape
  // would otherwise swallow the letters abc.
  for (auto const& k : cases) EXPECT_EQ(ws::valid_national_id(k.id, k.checksum), k.valid) << k.id;
}

TEST(WalkinFormRules, PasswordLengthMaskAndGates) {
  ws::WalkinSignupSettings s;
  s.password_min_length = 4;
  // An empty password passes even with a minimum of 4, so this check does not make one mandatory.
  EXPECT_TRUE(ws::password_long_enough("", s));
  EXPECT_TRUE(ws::password_long_enough("abcd", s));
  // Four characters, but the leading blanks do not count towards the minimum.
  auto const short_pw = ws::password_long_enough("   x", s);
  ASSERT_FALSE(short_pw);
  EXPECT_EQ(short_pw.error(), (ws::WalkinError{400, "passwordTooShort:4"}));
  s.password_min_length = 0;
  EXPECT_TRUE(ws::password_long_enough("x", s));
  // A setting of 99 is capped at 32: 31 characters fail and the error names 32.
  s.password_min_length = 99;
  EXPECT_EQ(ws::password_long_enough(std::string(31, 'x'), s).error().message, "passwordTooShort:32");

  std::string const b = "\u2022\u2022\u2022";
  // A phone with a single digit gives an empty text; from two digits on, the last two are shown,
  // punctuation ignored.
  EXPECT_EQ(ws::mask_contact(std::nullopt, std::string_view("7")), "");
  EXPECT_EQ(ws::mask_contact(std::nullopt, std::nullopt), "");
  EXPECT_EQ(ws::mask_contact(std::nullopt, std::string_view("+90 (555) 12-34")), b + "34");
  // The e-mail wins over the phone and keeps its first character and its domain; lacking either
  // part, it gives way to the phone.
  EXPECT_EQ(ws::mask_contact(std::string_view(" ann@x.com "), std::string_view("12")), "a" + b + "@x.com");
  EXPECT_EQ(ws::mask_contact(std::string_view("@x.com"), std::string_view("12")), b + "12");
  EXPECT_EQ(ws::mask_contact(std::string_view("ann@"), std::string_view("12")), b + "12");

  // Claims are accepted from 5.2.12 and cashier approval from 5.3.0; a leading v and a suffix do
  // no harm, but a text that is no version is refused.
  EXPECT_FALSE(ws::supports_walkin_claims("5.2.11"));
  EXPECT_TRUE(ws::supports_walkin_claims("5.2.12"));
  EXPECT_TRUE(ws::supports_walkin_claims("v6.0.0-beta"));
  EXPECT_FALSE(ws::supports_walkin_claims("fake-1.0"));
  EXPECT_FALSE(ws::supports_cashier_approval("5.2.99"));
  EXPECT_TRUE(ws::supports_cashier_approval("5.3.0"));

  EXPECT_EQ(ws::credential_error_code("usernameTaken"), 400u);
  EXPECT_EQ(ws::credential_error_code("phoneAlreadyLinked"), 400u);
  // The match is case-sensitive, and a text that is not a known refusal counts as a server
  // failure.
  EXPECT_EQ(ws::credential_error_code("UsernameTaken"), 500u);
  EXPECT_EQ(ws::credential_error_code("database is locked"), 500u);
}

}  // namespace
