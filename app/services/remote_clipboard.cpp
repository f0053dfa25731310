#include "services/remote_clipboard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app.hpp"
#include "veradazud_remote/clipboard_bridge.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/private_temp.hpp"

namespace VeradAzud::remote_clipboard {

namespace fs = std::filesystem;
namespace cb = veradazud_remote::clipboard_bridge;
namespace cp = veradazud_remote::clipboard_plan;
namespace cs = veradazud_types::types::client_server;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

constexpr char LOG[] = "veradazud_server::models::remote_clipboard";
constexpr std::uint64_t FETCHED_PICTURE_MAX_BYTES = 67'108'864;

struct Active {
  std::mutex mu;
  std::map<std::string, rc::CancelFlag> map;
};
Active& active() {
  static auto& a = *new Active;
  return a;
}
struct Plans {
  std::mutex mu;
  std::map<std::string, StoredPlan> map;
};
Plans& plans() {
  static auto& p = *new Plans;
  return p;
}

fs::path system_temp() {
  if (char const* t = std::getenv("TMPDIR"); t && *t) return t;
  return "/tmp";
}

}  // namespace

nlohmann::ordered_json to_json(TransferEvent const& e) {
  nlohmann::ordered_json j;
  j["transfer_id"] = e.transfer_id;
  j["direction"] = e.direction;
  j["mac"] = e.mac;
  j["session_id_str"] = e.session_id_str;
  j["stage"] = e.stage;
  j["received_bytes"] = e.received_bytes;
  j["total_bytes"] = e.total_bytes;
  j["files_done"] = e.files_done;
  j["files_total"] = e.files_total;
  j["error"] = e.error;
  return j;
}

void emit_transfer(UiHandle const& ui, TransferEvent const& e) {
  (void)ui.emit_json("remote-clipboard-transfer", nlohmann::json(to_json(e)));
}

TransferEvent error_event(TransferEvent tmpl, std::string const& code) {
  if (code == rc::ERR_CANCELLED) {
    tmpl.stage = "cancelled";
    tmpl.error.clear();
  } else {
    tmpl.stage = "error";
    tmpl.error = code;
  }
  return tmpl;
}

rc::ProgressFn throttled_progress(UiHandle ui, TransferEvent tmpl) {
  auto throttle = std::make_shared<cb::ProgressThrottle>();
  return std::make_shared<std::function<void(rc::TransferProgress)>>(
      [ui = std::move(ui), tmpl = std::move(tmpl), throttle](rc::TransferProgress p) {
        if (!throttle->admit(p.stage)) return;
        auto e = tmpl;
        e.stage = p.stage;
        e.received_bytes = p.received_bytes;
        e.total_bytes = p.total_bytes;
        e.files_done = p.files_done;
        e.files_total = p.files_total;
        emit_transfer(ui, e);
      });
}

void activate(std::string const& id, rc::CancelFlag flag) {
  std::lock_guard lk(active().mu);
  active().map[id] = std::move(flag);
}
void deactivate(std::string const& id) {
  std::lock_guard lk(active().mu);
  active().map.erase(id);
}
bool cancel_active(std::string const& id) {
  std::lock_guard lk(active().mu);
  auto it = active().map.find(id);
  if (it == active().map.end()) return false;
  it->second->store(true);
  return true;
}

void remove_folder(std::optional<fs::path> const& dir) {
  if (!dir) return;
  std::error_code ec;
  // Links inside are removed, never followed.
  fs::remove_all(*dir, ec);
}

void store_plan(std::string const& upload_id, StoredPlan plan) {
  std::vector<std::optional<fs::path>> dropped;
  {
    auto& p = plans();
    std::lock_guard lk(p.mu);
    auto const now = std::chrono::steady_clock::now();
    for (auto it = p.map.begin(); it != p.map.end();) {
      if (now - it->second.created > PLAN_LIFETIME) {
        dropped.push_back(it->second.staging);
        it = p.map.erase(it);
      } else {
        ++it;
      }
    }
    while (p.map.size() > PLANS_KEPT - 1) {
      auto oldest = p.map.begin();
      for (auto it = p.map.begin(); it != p.map.end(); ++it)
        if (it->second.created < oldest->second.created) oldest = it;
      dropped.push_back(oldest->second.staging);
      p.map.erase(oldest);
    }
    p.map[upload_id] = std::move(plan);
  }
  for (auto const& d : dropped) remove_folder(d);
}

std::optional<StoredPlan> take_plan(std::string const& upload_id, std::string const& mac, std::uint64_t session_id) {
  auto& p = plans();
  std::lock_guard lk(p.mu);
  auto it = p.map.find(upload_id);
  if (it == p.map.end() || it->second.mac != mac || it->second.session_id != session_id ||
      std::chrono::steady_clock::now() - it->second.created >= PLAN_LIFETIME)
    return std::nullopt;
  auto out = std::move(it->second);
  p.map.erase(it);
  return out;
}

std::optional<StoredPlan> remove_plan(std::string const& upload_id) {
  auto& p = plans();
  std::lock_guard lk(p.mu);
  auto it = p.map.find(upload_id);
  if (it == p.map.end()) return std::nullopt;
  auto out = std::move(it->second);
  p.map.erase(it);
  return out;
}

Result<fs::path> temp_root(bool create) {
  // The shared temporary folder is writable by every user: each level is
  // used only when it is a real folder of this user that nobody else can
  // enter, so that nothing planted there is written into or swept through.
  auto const base = system_temp();
  if (!create) {
    struct stat st {};
    if (::lstat((base / "VeradAzud" / "remote-clipboard").c_str(), &st) != 0) return {in_error, ERR_TEMP_CREATE_FAILED};
  }
  auto top = veradazud_types::private_temp::private_folder(base, "VeradAzud");
  if (!top) {
    vzlog::debug(LOG, "[rm-clipboard] temporary folder refused: " + top.error());
    return {in_error, ERR_TEMP_CREATE_FAILED};
  }
  auto root = veradazud_types::private_temp::private_folder(*top, "remote-clipboard");
  if (!root) {
    vzlog::debug(LOG, "[rm-clipboard] temporary folder refused: " + root.error());
    return {in_error, ERR_TEMP_CREATE_FAILED};
  }
  return root;
}

Result<fs::path> make_transfer_folder(std::string const& name) {
  auto root = temp_root(true);
  if (!root) return root;
  auto dir = veradazud_types::private_temp::private_folder(*root, name);
  if (!dir) return {in_error, ERR_TEMP_CREATE_FAILED};
  return dir;
}

void sweep_temp(DesktopClipboard* clipboard, std::chrono::system_clock::time_point now) {
  auto root = temp_root(false);
  if (!root) return;
  std::error_code ec;
  fs::directory_iterator it(*root, ec);
  if (ec) return;
  std::set<std::string> referenced;
  if (clipboard) {
    if (auto files = clipboard->file_list()) referenced = cb::referenced_temp_names(*files, *root);
  }
  std::vector<cb::TempEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto const modified = std::chrono::system_clock::time_point{std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))};
    auto const age = modified > now ? std::chrono::nanoseconds{0} : std::chrono::nanoseconds(now - modified);
    entries.push_back({it->path().filename().string(), age});
  }
  std::size_t removed = 0;
  for (auto const& name : cb::stale_dirs(entries, cb::TEMP_MAX_AGE, referenced)) {
    std::error_code rec;
    if (fs::remove_all(*root / name, rec) > 0 && !rec) ++removed;
  }
  if (removed > 0) vzlog::debug(LOG, "[rm-clipboard] temp sweep removed " + std::to_string(removed) + " folder(s)");
}

void handle_arrival(DesktopClipboard* clipboard, UiHandle const& ui, rc::ArrivedItem const& item) {
  using I = cs::RemoteClipboardItem;
  auto const sid = std::to_string(item.session_id);
  std::string kind, code;
  std::uint64_t size = 0;
  if (!clipboard) {
    code = ERR_CLIPBOARD_BUSY;
  } else if (auto const* t = std::get_if<I::Text>(&item.item.value)) {
    kind = "text";
    size = t->value.size();
    if (auto r = clipboard->write_text(t->value); !r) code = r.error();
  } else if (auto const* h = std::get_if<I::Html>(&item.item.value)) {
    kind = "html";
    size = h->html.size() + h->text.size();
    if (auto r = clipboard->write_html(h->html, h->text); !r) code = r.error();
  } else {
    auto const& png = std::get<I::Image>(item.item.value).value;
    kind = "image";
    size = png.size();
    auto img = cp::decode_png_max_pixels(png, ARRIVAL_MAX_PIXELS);
    if (!img)
      code = img.error();
    else if (auto r = clipboard->write_image(std::move(img->rgba), img->width, img->height); !r)
      code = r.error();
  }
  if (code.empty()) {
    vzlog::debug(LOG, "[rm-clipboard] operator clipboard written kind=" + kind + " size=" + std::to_string(size));
    if (kind != "text")
      (void)ui.emit_json("remote-clipboard-item",
                         {{"mac", item.mac}, {"session_id_str", sid}, {"kind", kind}, {"size", size}});
    return;
  }
  vzlog::debug(LOG, "[rm-clipboard] operator clipboard write failed code=" + code);
  (void)ui.emit_json("remote-clipboard-error", {{"mac", item.mac}, {"session_id_str", sid}, {"code", code}});
}

Result<void> put_files_on_clipboard(DesktopClipboard* clipboard, std::vector<fs::path> const& paths, bool image) {
  if (!clipboard) return {in_error, ERR_CLIPBOARD_BUSY};
  if (image && paths.size() == 1) {
    std::error_code ec;
    auto const size = fs::file_size(paths[0], ec);
    if (!ec && size <= FETCHED_PICTURE_MAX_BYTES) {
      std::ifstream in(paths[0], std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (auto img = cp::decode_png_max_pixels(bytes, ARRIVAL_MAX_PIXELS))
        if (clipboard->write_image(std::move(img->rgba), img->width, img->height)) return {};
    }
  }
  return clipboard->write_files(paths);
}

struct ArrivalQueue::State {
  std::shared_ptr<DesktopClipboard> clipboard;
  UiHandle ui;
  std::mutex mu;
  std::condition_variable wake;
  std::optional<rc::ArrivedItem> latest;
  bool stop = false;
  std::thread worker;
};

ArrivalQueue::ArrivalQueue(std::shared_ptr<DesktopClipboard> clipboard, UiHandle ui)
    : state_(std::make_shared<State>()) {
  state_->clipboard = std::move(clipboard);
  state_->ui = std::move(ui);
  state_->worker = std::thread([s = state_.get()] {
    for (;;) {
      std::optional<rc::ArrivedItem> item;
      {
        std::unique_lock lk(s->mu);
        s->wake.wait(lk, [&] { return s->stop || s->latest; });
        if (!s->latest) return;
        item = std::exchange(s->latest, std::nullopt);
      }
      handle_arrival(s->clipboard.get(), s->ui, *item);
    }
  });
}

ArrivalQueue::~ArrivalQueue() {
  {
    std::lock_guard lk(state_->mu);
    state_->stop = true;
    state_->latest.reset();
  }
  state_->wake.notify_one();
  state_->worker.join();
}

void ArrivalQueue::put(rc::ArrivedItem item) {
  bool dropped = false;
  {
    std::lock_guard lk(state_->mu);
    dropped = state_->latest.has_value();
    state_->latest = std::move(item);
  }
  if (dropped) vzlog::debug(LOG, "[rm-clipboard] dropped an unprocessed clipboard item");
  state_->wake.notify_one();
}

namespace {

// The shell's clipboard, looked up at each use: it may come after start-up.
class ShellClipboard final : public DesktopClipboard {
 public:
  explicit ShellClipboard(App& app) : app_(app) {}
  Result<LocalClipboard> read() override { return with([](auto& c) { return c.read(); }); }
  Result<std::vector<fs::path>> file_list() override { return with([](auto& c) { return c.file_list(); }); }
  Result<void> write_text(std::string t) override { return with([&](auto& c) { return c.write_text(t); }); }
  Result<void> write_html(std::string h, std::string t) override {
    return with([&](auto& c) { return c.write_html(h, t); });
  }
  Result<void> write_image(std::vector<std::uint8_t> p, std::uint32_t w, std::uint32_t h) override {
    return with([&](auto& c) { return c.write_image(std::move(p), w, h); });
  }
  Result<void> write_files(std::vector<fs::path> p) override { return with([&](auto& c) { return c.write_files(p); }); }

 private:
  template <class F>
  auto with(F f) -> decltype(f(std::declval<DesktopClipboard&>())) {
    auto c = app_.managed().try_get<DesktopClipboard>();
    if (!c) return {in_error, ERR_CLIPBOARD_BUSY};
    return f(*c);
  }
  App& app_;
};

}  // namespace

void install(App& app, UiHandle ui) {
  static std::once_flag once;
  std::call_once(once, [&] {
    auto clipboard = std::make_shared<ShellClipboard>(app);
    // Lives as long as the process.
    auto* queue = new ArrivalQueue(clipboard, ui);
    rc::set_arrival_sink(std::make_shared<std::function<void(rc::ArrivedItem)>>(
        [queue](rc::ArrivedItem item) { queue->put(std::move(item)); }));
    std::thread([clipboard] { sweep_temp(clipboard.get(), std::chrono::system_clock::now()); }).detach();
  });
}

}  // namespace VeradAzud::remote_clipboard
