// The PlayStation Network sign-in in the real window, on a private X server:
// "open_psn_sign_in" opens the sign-in service's page (an https double on
// loopback) once, in a WebKit window that has no command bridge and hears
// none of the interface's events; the page's redirect is caught by the
// window's navigation filter and never loaded, the code is exchanged with
// the token double and the account id lands in the settings; a redirect
// without a code is a declined sign-in. Whatever else the page tries to
// open is refused, and the window's filter ends with the window.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <sys/socket.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "../../libs/console_net/tests/tls_doubles.hpp"
#include "../../libs/server/tests/loopback_cloud.hpp"
#include "money_app_support.hpp"
#include "psn_sign_in_cafe.hpp"
#include "services/navigation_filters.hpp"
#include "shell/gtk_app.hpp"
#include "veradazud_server/models/psn_endpoints.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "x_server.hpp"

// Fontconfig keeps its configuration for the life of the process and frees
// it only when told to, which nothing does while WebKit may still draw; the
// JavaScript engine of the window's own process keeps its per-process
// structures too. Neither is this program's memory.
extern "C" char const* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

// The application lives until the process ends, as in the program (which
// never deletes it): held here, it and what it holds stay reachable.
VeradAzud::shell::GtkApp* psn_sign_in_test_shell = nullptr;

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace pe = veradazud_server::models::psn_endpoints;
using money_app_test::Json;
using namespace std::chrono_literals;

constexpr char LABEL[] = "psn-sign-in";

// The sign-in service's pages over https on loopback, with a certificate
// made for the run. Each request is answered on its own thread; "/probe"
// is held until the test lets it go, so that the test can act while the
// page waits.
class SignInPages {
 public:
  SignInPages() : pem_(vz_console_doubles::self_signed("127.0.0.1", -60, 3600)) {
    ctx_.use_certificate_chain(asio::buffer(pem_.certificate));
    ctx_.use_private_key(asio::buffer(pem_.key), asio::ssl::context::pem);
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~SignInPages() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      held_ = false;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    accepting_.join();
    for (auto& t : serving_) t.join();
  }

  std::string certificate() const { return pem_.certificate; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  void set_page(std::string html) {
    std::lock_guard lk(mu_);
    page_ = std::move(html);
  }
  void hold_probe() {
    std::lock_guard lk(mu_);
    held_ = true;
  }
  void release_probe() {
    {
      std::lock_guard lk(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  std::vector<std::string> targets() {
    std::lock_guard lk(mu_);
    return targets_;
  }
  std::size_t count_of(std::string const& path) {
    std::size_t n = 0;
    for (auto const& t : targets())
      if (t.substr(0, t.find('?')) == path) ++n;
    return n;
  }
  std::optional<std::string> first_of(std::string const& path) {
    for (auto const& t : targets())
      if (t.substr(0, t.find('?')) == path) return t;
    return std::nullopt;
  }

 private:
  void accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      std::lock_guard lk(mu_);
      if (ec || stopping_) return;
      open_fds_.push_back(socket.native_handle());
      serving_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(asio::ip::tcp::socket socket) {
    asio::ssl::stream<asio::ip::tcp::socket> s(std::move(socket), ctx_);
    boost::system::error_code ec;
    s.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(s, buffer, req, ec);
    if (ec) return;
    std::string const target(req.target());
    std::string const path = target.substr(0, target.find('?'));
    http::response<http::string_body> res{http::status::ok, req.version()};
    {
      std::unique_lock lk(mu_);
      targets_.push_back(target);
      if (path == "/probe") cv_.wait_for(lk, 120s, [&] { return !held_; });
      if (path == "/authorize") {
        res.set(http::field::content_type, "text/html; charset=utf-8");
        res.body() = page_;
      } else if (path == "/probe" || path == "/events") {
        res.set(http::field::content_type, "text/plain");
        res.body() = "ok";
      } else {
        res.result(http::status::not_found);
      }
    }
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(false);
    res.prepare_payload();
    http::write(s, res, ec);
    s.shutdown(ec);
  }

  vz_console_doubles::Pem pem_;
  asio::io_context io_;
  asio::ssl::context ctx_{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool held_ = false;
  std::string page_;
  std::vector<std::string> targets_;
  std::vector<int> open_fds_;
  std::list<std::thread> serving_;
  std::thread accepting_;
};

// The page: it looks for the command bridge and calls it if it finds it,
// keeps a bridge object of its own to catch events, reports both, then
// tries an address outside the https rule and ends at `final_address`.
std::string sign_in_page(std::string const& outside, std::string const& final_address) {
  return R"(<!doctype html><html><head><title>Sign in</title></head><body>Sign in
<script>
var seen = [];
window.__VZ_BRIDGE__ = { emit: function (n) { seen.push(n); }, deliver: function () { seen.push("channel"); } };
function q(v) { return encodeURIComponent(String(v)); }
var handlers = window.webkit && window.webkit.messageHandlers;
var vz = handlers ? handlers.vz : undefined;
var posted = Promise.resolve("nothing to call");
try {
  if (vz) posted = vz.postMessage(JSON.stringify({ cmd: "get_app_version" })).then(
      function (v) { return "reply " + v; }, function (e) { return "refused " + e; });
} catch (e) { posted = Promise.resolve("throws " + e); }
posted.then(function (answer) {
  return fetch("/probe?handler=" + q(typeof vz) + "&answer=" + q(answer));
}).then(function () {
  return fetch("/events?seen=" + q(seen.length ? seen.join(",") : "none"));
}).then(function () {
  location.href = )" + Json(outside).dump() + R"(;
  setTimeout(function () { location.href = )" +
         Json(final_address).dump() + R"(; }, 500);
});
</script></body></html>)";
}

// Runs the main loop until `done` or the limit.
template <class F>
bool pump_until(F done, std::chrono::seconds limit) {
  auto const until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class PsnSignInUnderXvfb : public ::testing::Test {
 protected:
  PsnSignInUnderXvfb() {
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // No accessibility bus: this process has no session bus to reach.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
    ::setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);

    // The sign-in pages are the https double; the redirect address is on
    // it too, so a redirect the filter let through would show up there.
    psn_sign_in_test::prepare(m, cloud, pages.base_url() + "/authorize", redirect());
  }
  ~PsnSignInUnderXvfb() override { pe::forget_memory_copy(); }

  // The shell as the program builds it, without its start-up: the state
  // and the event handle are the fixture's.
  VeradAzud::shell::GtkApp& start_shell() {
    EXPECT_TRUE(gtk_init_check(nullptr, nullptr));
    // This thread owns the main loop, as gtk_main does in the program: work
    // sent to it from the runtime's threads waits for its next turn here.
    EXPECT_TRUE(g_main_context_acquire(nullptr));
    shell = psn_sign_in_test_shell = new VeradAzud::shell::GtkApp(VeradAzud::shell::ShellContext{}, 0, nullptr);
    shell->build();
    shell->managed().manage(m.state);
    m.state->ui = veradazud_server::models::ui_handle::UiHandle::desktop(
        std::shared_ptr<VeradAzud::App>(shell, [](VeradAzud::App*) {}));
    shell->listen("psn_sign_in", [this](std::string const& payload) {
      std::lock_guard lk(mu);
      sign_in_events.push_back(Json::parse(payload));
    });
    // The test's own trust: this run's certificate, for this host only. The
    // window's https-only rule is the program's own.
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(pages.certificate().c_str(), -1, &error);
    EXPECT_TRUE(cert) << (error ? error->message : "");
    if (cert) {
      webkit_web_context_allow_tls_certificate_for_host(shell->web_context(), cert, "127.0.0.1");
      g_object_unref(cert);
    }
    if (error) g_error_free(error);
    dispatcher = std::make_unique<VeradAzud::dispatch::Dispatcher>(*shell, m.rt.a.executor(),
                                                                   VeradAzud::dispatch::all_commands());
    return *shell;
  }

  // A command from a worker thread while the main loop turns here.
  Json call(std::string const& name, bool* ok) {
    auto answer = std::async(std::launch::async, [&] {
      return vz_test::dispatch_and_wait(*dispatcher, name, Json::object(), VeradAzud::shell::MAIN_LABEL);
    });
    EXPECT_TRUE(pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 120s)) << name;
    auto const a = answer.get();
    EXPECT_TRUE(a) << name;
    *ok = a && a->ok;
    return a ? a->value : Json();
  }

  std::vector<Json> events() {
    std::lock_guard lk(mu);
    return sign_in_events;
  }
  bool window_open() { return shell->window_exists(LABEL); }
  std::string redirect() const { return pages.base_url() + "/back"; }
  static std::string read_settings() { return psn_sign_in_test::read_settings(); }
  static std::string account() { return psn_sign_in_test::account(); }

  vz_test::XServer x{"1024x768x24"};
  money_app_test::MoneyApp m;
  vz_loopback_cloud::LoopbackCloud cloud;
  SignInPages pages;
  VeradAzud::shell::GtkApp* shell = nullptr;
  std::unique_ptr<VeradAzud::dispatch::Dispatcher> dispatcher;
  std::mutex mu;
  std::vector<Json> sign_in_events;
};

TEST_F(PsnSignInUnderXvfb, TheWindowSignsInOnceAndADeclinedSignInChangesNothing) {
  ASSERT_FALSE(x.display().empty());
  auto& logs = vz_test::log_capture();
  auto& app = start_shell();
  auto const outside = cloud.base_url() + "/outside";

  // The sign-in: the page loads once and waits for the test at "/probe".
  pages.set_page(sign_in_page(outside, redirect() + "?code=abc&code=other"));
  pages.hold_probe();
  bool ok = false;
  auto const opened = call("open_psn_sign_in", &ok);
  ASSERT_TRUE(ok) << opened;
  EXPECT_TRUE(opened.is_null());
  ASSERT_TRUE(pump_until([&] { return pages.count_of("/probe") == 1; }, 180s))
      << "the sign-in page did not load; pages asked: " << pages.targets().size();
  EXPECT_TRUE(window_open());
  ASSERT_TRUE(VeradAzud::windows::navigation_filter(LABEL));
  // The page found no command bridge to call.
  EXPECT_EQ(*pages.first_of("/probe"), "/probe?handler=undefined&answer=nothing%20to%20call");

  // A second call brings the window forward: no second window, no second
  // load. An event of the interface does not reach the page.
  auto const again = call("open_psn_sign_in", &ok);
  ASSERT_TRUE(ok) << again;
  auto const labels = app.window_labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), std::string(LABEL)), 1);
  ASSERT_TRUE(m.state->ui.emit_json("console_power_updated", Json{{"revision", 1}}));
  pump_until([] { return false; }, 1s);
  pages.release_probe();

  // The redirect ends the sign-in: the code is exchanged, the account id
  // stored, the window closed and the event sent.
  ASSERT_TRUE(pump_until([&] { return events().size() == 1; }, 120s)) << pages.targets().size();
  EXPECT_EQ(events()[0], Json({{"success", true}}));
  EXPECT_EQ(account(), "FYHpffQQIhE=");
  EXPECT_EQ(Json::parse(read_settings())["console_power"]["psn_account_id"], "FYHpffQQIhE=");
  ASSERT_TRUE(pump_until([&] { return !window_open(); }, 60s));
  EXPECT_EQ(pages.count_of("/authorize"), 1u);
  EXPECT_EQ(pages.first_of("/events"), "/events?seen=none");
  // Neither the redirect nor the plain-http address was loaded.
  EXPECT_EQ(pages.count_of("/back"), 0u);
  auto const lines = logs.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](std::string const& line) {
    return line.find("navigation outside the interface refused") != std::string::npos &&
           line.find("uri=" + outside) != std::string::npos;
  }));
  std::size_t token_calls = 0;
  for (auto const& r : cloud.requests()) {
    EXPECT_NE(r.target, "/outside");
    if (r.target == "/token") ++token_calls;
  }
  EXPECT_EQ(token_calls, 1u);
  // The filter went with its window.
  ASSERT_TRUE(pump_until([] { return !VeradAzud::windows::navigation_filter(LABEL); }, 30s));

  // A declined sign-in: the next window installs its own filter, its
  // redirect carries no code; the account id stays, the service is not
  // asked.
  auto const saved = read_settings();
  pages.set_page(sign_in_page(outside, redirect() + "?error=access_denied"));
  auto const reopened = call("open_psn_sign_in", &ok);
  ASSERT_TRUE(ok) << reopened;
  EXPECT_TRUE(VeradAzud::windows::navigation_filter(LABEL));
  ASSERT_TRUE(pump_until([&] { return events().size() == 2; }, 180s)) << pages.targets().size();
  EXPECT_EQ(events()[1], Json({{"error", "consoles.power.error.psnDeclined"}, {"success", false}}));
  EXPECT_EQ(account(), "FYHpffQQIhE=");
  EXPECT_EQ(read_settings(), saved);
  EXPECT_EQ(pages.count_of("/authorize"), 2u);
  EXPECT_EQ(pages.count_of("/back"), 0u);
  token_calls = 0;
  for (auto const& r : cloud.requests())
    if (r.target == "/token") ++token_calls;
  EXPECT_EQ(token_calls, 1u);
  ASSERT_TRUE(pump_until([&] { return !window_open() && !VeradAzud::windows::navigation_filter(LABEL); }, 60s));
}

}  // namespace
