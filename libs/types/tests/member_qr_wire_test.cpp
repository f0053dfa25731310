// The bytes a station reads from its QR login and claim answers: the poll
// status is its tag as a varint (a text after `Failed`), the start answers
// are their texts and the lifetime as a varint.

#include <gtest/gtest.h>

#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/oauth/member_qr.hpp"

namespace {

namespace oa = veradazud_types::types::oauth;
namespace wire = veradazud_types::network::wire;
using Bytes = wire::Bytes;

TEST(MemberQrWire, PollStatusesAndStartAnswers) {
  using S = oa::MemberQrPollStatus;
  struct Case {
    char const* what;
    Bytes bytes;
    Bytes expected;
  };
  auto enc = [](auto const& v) {
    auto b = wire::encode_wire(v);
    EXPECT_TRUE(b);
    return b ? *b : Bytes{};
  };
  std::vector<Case> const cases{
      {"pending", enc(S{S::Pending{}}), Bytes{0}},
      {"expired", enc(S{S::Expired{}}), Bytes{1}},
      {"failed with a text", enc(S{S::Failed{"no"}}), Bytes{2, 2, 'n', 'o'}},
      {"approved", enc(S{S::Approved{}}), Bytes{3}},
      {"QR start", enc(oa::MemberQrStartResult{"t", "mcq:t", 300}), Bytes{1, 't', 5, 'm', 'c', 'q', ':', 't', 251, 0x2C, 0x01}},
      {"claim start", enc(oa::MemberClaimStartResult{"C", "mclink:C", 600}),
       Bytes{1, 'C', 8, 'm', 'c', 'l', 'i', 'n', 'k', ':', 'C', 251, 0x58, 0x02}},
  };
  for (auto const& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.what;

  auto back = wire::decode_wire<S>(Bytes{2, 1, 'x'}, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value, (S{S::Failed{"x"}}));
  EXPECT_FALSE(wire::decode_wire<S>(Bytes{4}, wire::MESSAGE_LIMIT));
}

}  // namespace
