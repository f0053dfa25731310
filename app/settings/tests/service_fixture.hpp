#pragma once
// A settings service on a private data folder: a real database file with the
// whole schema, the settings folder, a live copy of its own and a blocking
// pool; tasks are run to completion on a private io_context.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "settings/context.hpp"
#include "test_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_types/install_key.hpp"

namespace vz_test {

template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installation key the disk-protection passwords are sealed under.
    veradazud_types::install_key::Key key{};
    key.fill(0x42);
    veradazud_types::install_key::set_installation_key(key);
    open();
  }
  void TearDown() override { stop_pool(); }

  // Joins the blocking pool's threads (before a fork, so that the child
  // starts from a single-threaded parent).
  void stop_pool() {
    if (pool_) pool_->join();
    pool_.reset();
  }

  // A fresh handle on the same files: what the next start of the process sees.
  void open() {
    stop_pool();
    ctx_ = {};
    pool_ = std::make_unique<boost::asio::thread_pool>(2);
    auto db = veradazud_db::DbConn::open((dir_.path() / "veradazud.db").string());
    ASSERT_TRUE(db) << db.error();
    {
      auto c = (*db)->get_conn();
      ASSERT_TRUE(veradazud_db::schema::create_tables(*c));
    }
    ctx_.db = *db;
    ctx_.settings_file = dir_.path() / "settings" / "settings.json";
    ctx_.consoles_dir = dir_.path() / "consoles";
    ctx_.live = std::make_shared<VeradAzud::settings::LiveSettings>();
    ctx_.blocking = pool_->get_executor();
    ctx_.require_admin_write_access = []() -> boost::asio::awaitable<veradazud_types::Result<void>> {
      co_return veradazud_types::Result<void>{};
    };
  }

  void exec(std::string_view sql) {
    auto c = ctx_.db->get_conn();
    auto r = c->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message << " in " << sql;
  }
  std::int64_t int_of(std::string_view sql) {
    auto c = ctx_.db->get_conn();
    auto r = c->query_int64(sql);
    if (!r) throw std::runtime_error(r.error().message);
    return r->value_or(-999999);
  }
  std::optional<std::string> app_setting(std::string_view key) {
    auto c = ctx_.db->get_conn();
    return *veradazud_db::app_settings::get(*c, key);
  }
  void set_app_setting(std::string_view key, std::string_view value) {
    auto c = ctx_.db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, key, value));
  }
  std::string file() { return read_file(ctx_.settings_file); }
  void write_settings(std::string const& text) {
    std::filesystem::create_directories(ctx_.settings_file.parent_path());
    write_file(ctx_.settings_file, text);
  }

  TempDir dir_;
  std::unique_ptr<boost::asio::thread_pool> pool_;
  VeradAzud::settings::ServiceContext ctx_;
};

}  // namespace vz_test

