// An outside GET that wants no error body ends at the head of an error
// answer: its status is kept, nothing of the body is read, and that is no
// transport error; without the wish the body is read as before.

#include <gtest/gtest.h>

#include "http_double.hpp"
#include "veradazud_server/models/cloud_http.hpp"

namespace {

namespace http = veradazud_server::models::cloud_http;
using menu_doubles::HttpDouble;
using menu_doubles::Reply;

TEST(OutsideGet, AnErrorAnswerCanEndBeforeItsBody) {
  HttpDouble web([](std::string const& target) {
    Reply r;
    r.status = target == "/ok" ? 200 : 404;
    r.body = "body of " + target;
    return r;
  });
  struct Case {
    char const* target;
    bool stop;
    long status;
    char const* body;
    bool stopped;
  };
  Case const cases[] = {
      {"/missing", true, 404, "", true},
      {"/missing", false, 404, "body of /missing", false},
      {"/ok", true, 200, "body of /ok", false},
  };
  for (auto const& c : cases) {
    http::OutsideGet get;
    get.url = web.url(c.target);
    get.stop_before_error_body = c.stop;
    auto const a = http::http_get_outside(get);
    EXPECT_EQ(a.status, c.status) << c.target << c.stop;
    EXPECT_EQ(a.body, c.body) << c.target << c.stop;
    EXPECT_EQ(a.error, "") << c.target << c.stop;
    EXPECT_EQ(a.stopped_at_error_status, c.stopped) << c.target << c.stop;
  }
}

}  // namespace
