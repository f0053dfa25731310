// The stored PlayStation Network endpoint set and the cloud base it is
// fetched from.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>
#include <thread>
#include <fstream>

#include "money_test_support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/psn_endpoints.hpp"

namespace {

namespace fs = std::filesystem;
namespace pe = veradazud_server::models::psn_endpoints;

struct Dir {
  fs::path root;
  Dir() {
    char tmpl[] = "/tmp/vz-psn-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path file() const { return root / pe::FILE_NAME; }
  void put(std::string const& text) const { std::ofstream(file(), std::ios::binary) << text; }
};

TEST(PsnEndpoints, TheFileIsWrittenOwnerOnlyAndReadsBack) {
  Dir d;
  d.put("old");
  ::chmod(d.file().c_str(), 0644);
  pe::StoredEndpoints const e{"https://a/authorize", "https://a/token", "https://a/back", "id", "secret", 0};
  ASSERT_TRUE(pe::write_stored(d.file(), e));
  struct stat st {};
  ASSERT_EQ(::stat(d.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(d.root / (std::string(pe::FILE_NAME) + ".tmp")));
  std::ifstream in(d.file(), std::ios::binary);
  std::string const text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text,
            "{\n  \"authorize_url\": \"https://a/authorize\",\n  \"token_url\": \"https://a/token\",\n"
            "  \"redirect_uri\": \"https://a/back\",\n  \"client_id\": \"id\",\n  \"client_secret\": \"secret\",\n"
            "  \"version\": 0\n}");
  EXPECT_EQ(pe::read_stored(d.file()), e);
}

TEST(PsnEndpoints, ReadingRules) {
  struct Case {
    char const* name;
    std::optional<std::string> text;  // none: no file
    bool readable;
  } const cases[] = {
      {"no file", std::nullopt, false},
      {"five texts, no version",
       R"({"authorize_url":"a","token_url":"t","redirect_uri":"r","client_id":"i","client_secret":"s"})", true},
      {"empty texts and an extra key",
       R"({"authorize_url":"","token_url":"","redirect_uri":"","client_id":"","client_secret":"","x":1})", true},
      {"array form", R"(["a","t","r","i","s",3])", true},
      {"no client_secret", R"({"authorize_url":"a","token_url":"t","redirect_uri":"r","client_id":"i"})", false},
      {"a key twice",
       R"({"authorize_url":"a","authorize_url":"b","token_url":"t","redirect_uri":"r","client_id":"i","client_secret":"s"})",
       false},
      {"broken json", "{", false},
  };
  for (auto const& c : cases) {
    Dir d;
    if (c.text) d.put(*c.text);
    EXPECT_EQ(pe::read_stored(d.file()).has_value(), c.readable) << c.name;
  }
}

TEST(PsnEndpoints, TheCloudBaseKeepsPlainHttpOnlyForALoopbackHost) {
  money_test::MoneyDb file;
  veradazud_server::state::AppState app;
  app.db = file.open();
  struct Case {
    std::string url, base;
  } const cases[] = {
      {"http://127.0.0.1@example.com", "https://"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://cloud.example.com", "https://cloud.example.com"},
  };
  for (auto const& c : cases) {
    {
      auto conn = app.db->get_conn();
      ASSERT_TRUE(conn->exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('cloud.url', ?1)", c.url));
    }
    auto const base = pe::api_base(app);
    EXPECT_EQ(base.rfind(c.base, 0), 0u) << c.url << " -> " << base;
  }
}

// Answers each HTTP request on loopback with the next of `replies`.
struct HttpDouble {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::vector<std::string> replies;
  std::thread t;
  explicit HttpDouble(std::vector<std::string> r) : replies(std::move(r)) {
    t = std::thread([this] {
      for (auto const& reply : replies) {
        boost::system::error_code ec;
        auto s = acceptor.accept(ec);
        if (ec) return;
        boost::asio::streambuf buf;
        boost::asio::read_until(s, buf, "\r\n\r\n", ec);
        boost::asio::write(s, boost::asio::buffer(reply), ec);
        s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
      }
    });
  }
  ~HttpDouble() { t.join(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()); }
  static std::string answer(int status, std::string const& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }
};

TEST(PsnEndpoints, TheCloudSetIsStoredAndTheStoredCopyServesWhenTheCloudFails) {
  money_test::MoneyDb db;
  veradazud_server::state::AppState app;
  app.db = db.open();
  Dir d;
  std::string const good =
      R"({"authorize_url":"https://a","token_url":"https://t","redirect_uri":"https://r","client_id":"i","client_secret":"s"})";
  HttpDouble cloud({HttpDouble::answer(503, "down"), HttpDouble::answer(200, good),
                    HttpDouble::answer(200, R"({"authorize_url":"a","token_url":"t","redirect_uri":"r","client_id":"","client_secret":""})"),
                    HttpDouble::answer(503, "down")});
  {
    auto conn = app.db->get_conn();
    ASSERT_TRUE(conn->exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('cloud.url', ?1)", cloud.url()));
  }
  pe::forget_memory_copy();
  // 503 and nothing stored.
  EXPECT_EQ(pe::get_with_file(app, d.file()).error(), pe::ERR_CONFIG_UNAVAILABLE);
  // A good answer is stored owner-only.
  auto fetched = pe::get_with_file(app, d.file());
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->client_secret, "s");
  struct stat st {};
  ASSERT_EQ(::stat(d.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Incomplete, then 503: the stored copy serves (the memory copy forgotten).
  pe::forget_memory_copy();
  EXPECT_EQ(pe::get_with_file(app, d.file()).value(), *fetched);
  pe::forget_memory_copy();
  EXPECT_EQ(pe::get_with_file(app, d.file()).value(), *fetched);
}

}  // namespace
