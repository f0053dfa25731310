// veradazud-server: the cafe's manager program.
//
// Until the desktop shell exists, the program opens (creating or upgrading)
// the database file named on its command line, brings its schema up to date
// and reports what it did.

#include <cstdio>
#include <string>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"

int main(int argc, char** argv) {
  std::string const path = argc > 1 ? argv[1] : "veradazud.db";
  auto db = veradazud_db::DbConn::open(path);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  {
    auto conn = (*db)->get_conn();
    if (auto r = veradazud_db::schema::create_tables(*conn); !r) {
      std::fprintf(stderr, "dbSchemaFailed:%s\n", r.error().message.c_str());
      return 1;
    }
  }
  std::printf("database ready: %s\n", path.c_str());
  return 0;
}
