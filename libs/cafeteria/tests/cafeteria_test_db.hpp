#pragma once
// A database file of its own for one test: the schema of a start and the
// ordering cloud's money scale (2), removed with the object.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"

namespace vz_cafe_test {

class CafeDbFile {
 public:
  CafeDbFile() {
    char tmpl[] = "/tmp/vz-cafeteria-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    auto opened = veradazud_db::DbConn::open((dir_ / "veradazud.db").string());
    if (!opened) throw std::runtime_error(opened.error());
    db_ = *opened;
    auto c = db_->get_conn();
    if (!veradazud_db::schema::create_tables(*c)) throw std::runtime_error("schema");
    if (!veradazud_db::app_settings::set_i64(*c, "pricing.fraction_digits", 2)) throw std::runtime_error("scale");
  }
  ~CafeDbFile() {
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  CafeDbFile(CafeDbFile const&) = delete;
  CafeDbFile& operator=(CafeDbFile const&) = delete;
  std::shared_ptr<veradazud_db::DbConn> const& db() const { return db_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<veradazud_db::DbConn> db_;
};

}  // namespace vz_cafe_test
