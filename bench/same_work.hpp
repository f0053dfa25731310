#pragma once
// The same work as a subject's, done by plain SQLite: the rows a subject's
// commits wrote, recorded as SQLite saw them change (the pre-update hook:
// every inserted, updated and deleted row with its values, grouped by the
// commit they went out in, with the synchronous level of that commit), then
// written again by prepared statements of a connection of the bench's own on
// a copy of the subject's file, in as many commits with the same levels.
//
// What the copy gets:
//  - an inserted row: the same values in the same table, the row id left to
//    the table, and every column of a unique index (or the primary key)
//    given a value of its own per replay (text: the value and a short mark;
//    integer: the value moved past every real one), so that its indexes see
//    as many distinct keys as the subject's;
//  - an updated row: the columns whose values changed (the subject's row, or
//    the copy's own row when the subject inserted it in the same unit);
//  - a deleted row: the copy's own row when the subject inserted it in the
//    unit, else the row of the same id when the copy still has it.
// The copy's connection has the program's pragmas except foreign keys (the
// unique values given per replay point nowhere), so it skips the parent-row
// lookups that the subject pays: the plain side is, if anything, quicker.
//
// check() compares one replay's changes with the subject's: the same tables,
// operations and commits, the same synchronous levels, the same column types.

// The hook's declarations: the system library has it; the benchmarks that
// include this header are compiled with SQLITE_ENABLE_PREUPDATE_HOOK.
#include <sqlite3.h>
#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
#error "compile with SQLITE_ENABLE_PREUPDATE_HOOK (see bench/CMakeLists.txt)"
#endif

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace same_work {

struct Value {
  int type = SQLITE_NULL;
  std::int64_t i = 0;
  double d = 0;
  std::string bytes;  // text or blob
  bool operator==(Value const& o) const {
    return type == o.type && i == o.i && d == o.d && bytes == o.bytes;
  }
};

struct Change {
  int op = 0;  // SQLITE_INSERT, SQLITE_UPDATE, SQLITE_DELETE
  std::string table;
  std::int64_t old_rowid = 0, new_rowid = 0;
  std::vector<Value> old_values, new_values;
};

struct Commit {
  std::vector<Change> changes;
  int synchronous = 1;  // 0 OFF, 1 NORMAL, 2 FULL, 3 EXTRA
};

inline Value read_value(sqlite3_value* v) {
  Value out;
  if (!v) return out;
  out.type = sqlite3_value_type(v);
  switch (out.type) {
    case SQLITE_INTEGER: out.i = sqlite3_value_int64(v); break;
    case SQLITE_FLOAT: out.d = sqlite3_value_double(v); break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      auto const* p = static_cast<char const*>(sqlite3_value_blob(v));
      out.bytes.assign(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
      break;
    }
    default: break;
  }
  return out;
}

inline int synchronous_level(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  int level = 1;
  if (sqlite3_prepare_v2(db, "PRAGMA synchronous", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    level = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  return level;
}

// Records the commits of one connection while attached. The connection's
// commit, rollback, pre-update and trace hooks are its own meanwhile: the
// caller puts back what it had set.
class Recorder {
 public:
  void attach(sqlite3* db) {
    db_ = db;
    sync_ = synchronous_level(db);
    sqlite3_preupdate_hook(db, &Recorder::on_change, this);
    sqlite3_commit_hook(db, &Recorder::on_commit, this);
    sqlite3_rollback_hook(db, &Recorder::on_rollback, this);
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &Recorder::on_statement, this);
  }
  void detach() {
    sqlite3_preupdate_hook(db_, nullptr, nullptr);
    sqlite3_commit_hook(db_, nullptr, nullptr);
    sqlite3_rollback_hook(db_, nullptr, nullptr);
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
  }
  std::vector<Commit> take() {
    std::lock_guard lk(m_);
    current_ = {};
    return std::exchange(commits_, {});
  }

 private:
  static void on_change(void* self, sqlite3* db, int op, char const*, char const* table, sqlite3_int64 k1,
                        sqlite3_int64 k2) {
    auto* r = static_cast<Recorder*>(self);
    // What triggers write follows from the rows written: the copy's triggers
    // write it again.
    if (sqlite3_preupdate_depth(db) > 0) return;
    Change c;
    c.op = op;
    c.table = table;
    c.old_rowid = k1;
    c.new_rowid = k2;
    int const n = sqlite3_preupdate_count(db);
    for (int i = 0; i < n; ++i) {
      sqlite3_value* v = nullptr;
      if (op != SQLITE_INSERT && sqlite3_preupdate_old(db, i, &v) == SQLITE_OK) c.old_values.push_back(read_value(v));
      v = nullptr;
      if (op != SQLITE_DELETE && sqlite3_preupdate_new(db, i, &v) == SQLITE_OK) c.new_values.push_back(read_value(v));
    }
    std::lock_guard lk(r->m_);
    r->current_.changes.push_back(std::move(c));
  }
  static int on_commit(void* self) {
    auto* r = static_cast<Recorder*>(self);
    std::lock_guard lk(r->m_);
    r->current_.synchronous = r->sync_;
    if (!r->current_.changes.empty()) r->commits_.push_back(std::move(r->current_));
    r->current_ = {};
    return 0;
  }
  static void on_rollback(void* self) {
    auto* r = static_cast<Recorder*>(self);
    std::lock_guard lk(r->m_);
    r->current_ = {};
  }
  // Follows "PRAGMA synchronous = X" as the statements run.
  static int on_statement(unsigned, void* self, void*, void* x) {
    std::string_view sql(static_cast<char const*>(x));
    constexpr std::string_view KEY = "PRAGMA synchronous";
    auto const at = sql.find(KEY);
    if (at == std::string_view::npos) return 0;
    auto rest = sql.substr(at + KEY.size());
    auto const eq = rest.find('=');
    if (eq == std::string_view::npos) return 0;
    rest = rest.substr(eq + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    int level = -1;
    if (rest.starts_with("OFF") || rest.starts_with("off")) level = 0;
    else if (rest.starts_with("NORMAL") || rest.starts_with("normal")) level = 1;
    else if (rest.starts_with("FULL") || rest.starts_with("full")) level = 2;
    else if (rest.starts_with("EXTRA") || rest.starts_with("extra")) level = 3;
    else if (!rest.empty() && rest.front() >= '0' && rest.front() <= '3') level = rest.front() - '0';
    if (level >= 0) {
      auto* r = static_cast<Recorder*>(self);
      std::lock_guard lk(r->m_);
      r->sync_ = level;
    }
    return 0;
  }

  sqlite3* db_ = nullptr;
  std::mutex m_;
  std::vector<Commit> commits_;
  Commit current_;
  int sync_ = 1;
};

// A table's columns as the copy writes them.
struct TableShape {
  std::vector<std::string> columns;
  std::vector<bool> unique;  // in a unique index or the primary key (not the row id)
  int rowid_alias = -1;      // the INTEGER PRIMARY KEY column, if any
};

// The commits of one unit of work `act` does on the pool `db` (a DbConn),
// recorded on its shared connection.
template <class Db, class Act>
std::vector<Commit> record_unit(Db const& db, Act&& act) {
  Recorder rec;
  {
    auto g = db->get_conn();
    rec.attach(g->raw());
  }
  act();
  auto g = db->get_conn();
  rec.detach();
  return rec.take();
}

// Replays a recorded unit (the commits of one subject operation) on a copy.
class Replayer {
 public:
  // Copies `source` (an open connection) to `copy_path`, page by page so
  // that every row keeps its row id, and opens the copy.
  bool open(sqlite3* source, std::string const& copy_path, std::vector<Commit> unit) {
    unit_ = std::move(unit);
    for (char const* suffix : {"", "-wal", "-shm"}) std::remove((copy_path + suffix).c_str());
    if (sqlite3_open_v2(copy_path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      return false;
    auto* copy = sqlite3_backup_init(db_, "main", source, "main");
    if (!copy) return false;
    int const rc = sqlite3_backup_step(copy, -1);
    sqlite3_backup_finish(copy);
    if (rc != SQLITE_DONE) return false;
    for (char const* p : {"PRAGMA busy_timeout = 5000", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                          "PRAGMA foreign_keys = OFF", "PRAGMA temp_store = MEMORY"}) {
      if (sqlite3_exec(db_, p, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    }
    for (auto const& c : unit_)
      for (auto const& ch : c.changes)
        if (!shapes_.contains(ch.table)) shapes_[ch.table] = shape_of(ch.table);
    return true;
  }

  ~Replayer() {
    for (auto& [sql, st] : statements_) sqlite3_finalize(st);
    if (db_) sqlite3_close(db_);
  }

  sqlite3* db() const { return db_; }
  std::vector<Commit> const& unit() const { return unit_; }

  // One replay of the unit; false on the first failing statement.
  bool replay() {
    ++round_;
    std::map<std::pair<std::string, std::int64_t>, std::int64_t> mine;  // the subject's row id -> the copy's
    int level = 1;
    for (auto const& commit : unit_) {
      if (commit.synchronous != level) {
        if (!run("PRAGMA synchronous = " + std::to_string(commit.synchronous))) return false;
        level = commit.synchronous;
      }
      if (!run("BEGIN IMMEDIATE")) return false;
      for (auto const& ch : commit.changes) {
        auto const& shape = shapes_.at(ch.table);
        if (ch.op == SQLITE_INSERT) {
          auto* st = insert_statement(ch.table, shape);
          if (!st) return fail(ch.table);
          for (std::size_t i = 0; i < shape.columns.size() && i < ch.new_values.size(); ++i) {
            bind(st, static_cast<int>(i) + 1, static_cast<int>(i) == shape.rowid_alias ? Value{}
                                               : shape.unique[i] ? own(ch.new_values[i]) : ch.new_values[i]);
          }
          if (sqlite3_step(st) != SQLITE_DONE) return fail(ch.table);
          sqlite3_reset(st);
          mine[{ch.table, ch.new_rowid}] = sqlite3_last_insert_rowid(db_);
        } else if (ch.op == SQLITE_UPDATE) {
          auto const it = mine.find({ch.table, ch.old_rowid});
          bool const own_row = it != mine.end();
          std::int64_t const target = own_row ? it->second : ch.old_rowid;
          std::vector<std::size_t> changed;
          for (std::size_t i = 0; i < ch.new_values.size() && i < ch.old_values.size(); ++i)
            if (!(ch.new_values[i] == ch.old_values[i]) && static_cast<int>(i) != shape.rowid_alias) changed.push_back(i);
          if (changed.empty()) continue;
          auto* st = update_statement(ch.table, shape, changed);
          if (!st) return fail(ch.table);
          int k = 1;
          for (auto i : changed) bind(st, k++, own_row && shape.unique[i] ? own(ch.new_values[i]) : ch.new_values[i]);
          sqlite3_bind_int64(st, k, target);
          if (sqlite3_step(st) != SQLITE_DONE) return fail(ch.table);
          sqlite3_reset(st);
          if (own_row && ch.new_rowid != ch.old_rowid) {
            mine[{ch.table, ch.new_rowid}] = target;
            mine.erase({ch.table, ch.old_rowid});
          }
        } else if (ch.op == SQLITE_DELETE) {
          auto const it = mine.find({ch.table, ch.old_rowid});
          std::int64_t const target = it != mine.end() ? it->second : ch.old_rowid;
          auto* st = statement("DELETE FROM \"" + ch.table + "\" WHERE rowid = ?1");
          if (!st) return fail(ch.table);
          sqlite3_bind_int64(st, 1, target);
          if (sqlite3_step(st) != SQLITE_DONE) return fail(ch.table);
          sqlite3_reset(st);
          if (it != mine.end()) mine.erase(it);
        }
      }
      if (!run("COMMIT")) return false;
    }
    if (level != 1 && !run("PRAGMA synchronous = 1")) return false;
    return true;
  }

  // What one replay changed against the unit: empty when they match (tables,
  // operations, commits, synchronous levels, column types), else the first
  // difference.
  std::string check() {
    Recorder rec;
    rec.attach(db_);
    bool const ok = replay();
    rec.detach();
    if (!ok) return "the replay failed: " + error_;
    auto const got = rec.take();
    // The subject's commits that write anything again (an update that
    // changed nothing is not written).
    std::vector<Commit> expected;
    for (auto const& k : unit_) {
      bool writes = false;
      for (auto const& ch : k.changes) writes = writes || ch.op != SQLITE_UPDATE || !(ch.old_values == ch.new_values);
      if (writes) expected.push_back(k);
    }
    if (got.size() != expected.size())
      return "commits: " + std::to_string(got.size()) + " against " + std::to_string(expected.size());
    for (std::size_t c = 0; c < got.size(); ++c) {
      auto const& want = expected[c];
      if (got[c].synchronous != want.synchronous) return "synchronous level of commit " + std::to_string(c + 1);
      auto census = [](Commit const& k) {
        std::map<std::pair<std::string, int>, int> m;
        for (auto const& ch : k.changes) ++m[{ch.table, ch.op}];
        return m;
      };
      auto const a = census(got[c]), b = census(want);
      for (auto const& [key, n] : b) {
        auto const it = a.find(key);
        int const have = it == a.end() ? 0 : it->second;
        // An update that changed nothing is not written again.
        if (have != n && key.second != SQLITE_UPDATE)
          return "commit " + std::to_string(c + 1) + ": " + key.first + " " + op_name(key.second) + " " +
                 std::to_string(have) + " against " + std::to_string(n);
      }
      for (std::size_t i = 0; i < got[c].changes.size(); ++i) {
        auto const& g = got[c].changes[i];
        if (g.op != SQLITE_INSERT) continue;
        for (auto const& u : want.changes) {
          if (u.op != SQLITE_INSERT || u.table != g.table) continue;
          auto const& shape = shapes_.at(g.table);
          for (std::size_t k = 0; k < g.new_values.size() && k < u.new_values.size(); ++k) {
            if (static_cast<int>(k) == shape.rowid_alias) continue;
            if (g.new_values[k].type != u.new_values[k].type)
              return g.table + "." + shape.columns[k] + ": another type of value";
          }
          break;
        }
      }
    }
    return {};
  }

  // "3 commits (prepared FULL, ...): transactions insert 1, ..." for the report.
  std::string describe() const {
    std::string out = std::to_string(unit_.size()) + " commits";
    for (std::size_t c = 0; c < unit_.size(); ++c) {
      std::map<std::pair<std::string, int>, int> m;
      for (auto const& ch : unit_[c].changes) ++m[{ch.table, ch.op}];
      out += c == 0 ? ": [" : " [";
      out += unit_[c].synchronous == 2 ? "FULL" : unit_[c].synchronous == 1 ? "NORMAL" : "level " +
                                                                                    std::to_string(unit_[c].synchronous);
      for (auto const& [key, n] : m) out += " " + key.first + " " + op_name(key.second) + "×" + std::to_string(n);
      out += "]";
    }
    // A row the unit deletes that it did not insert is in the copy once: the
    // later replays find it gone and do less than the subject.
    int older = 0;
    std::set<std::pair<std::string, std::int64_t>> inserted;
    for (auto const& c : unit_)
      for (auto const& ch : c.changes) {
        if (ch.op == SQLITE_INSERT) inserted.insert({ch.table, ch.new_rowid});
        if (ch.op == SQLITE_DELETE && !inserted.contains({ch.table, ch.old_rowid})) ++older;
      }
    if (older > 0) out += "; " + std::to_string(older) + " deletes of older rows (written by the first replay only)";
    return out;
  }

  std::string const& error() const { return error_; }

 private:
  static char const* op_name(int op) {
    return op == SQLITE_INSERT ? "insert" : op == SQLITE_UPDATE ? "update" : "delete";
  }

  TableShape shape_of(std::string const& table) {
    TableShape s;
    std::set<std::string> unique;
    std::vector<std::string> pk;
    std::vector<std::string> types;
    if (auto* st = query("PRAGMA table_info(\"" + table + "\")")) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        s.columns.emplace_back(reinterpret_cast<char const*>(sqlite3_column_text(st, 1)));
        auto const* type = reinterpret_cast<char const*>(sqlite3_column_text(st, 2));
        types.emplace_back(type ? type : "");
        if (sqlite3_column_int(st, 5) > 0) pk.push_back(s.columns.back());
      }
      sqlite3_finalize(st);
    }
    if (pk.size() == 1) {
      auto const i = index_of(s.columns, pk[0]);
      std::string t = types[i];
      for (auto& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (t == "INTEGER") s.rowid_alias = static_cast<int>(i);
      else unique.insert(pk[0]);
    } else {
      for (auto const& p : pk) unique.insert(p);
    }
    std::vector<std::string> indexes;
    if (auto* st = query("PRAGMA index_list(\"" + table + "\")")) {
      while (sqlite3_step(st) == SQLITE_ROW)
        if (sqlite3_column_int(st, 2) == 1) indexes.emplace_back(reinterpret_cast<char const*>(sqlite3_column_text(st, 1)));
      sqlite3_finalize(st);
    }
    for (auto const& ix : indexes) {
      if (auto* st = query("PRAGMA index_info(\"" + ix + "\")")) {
        while (sqlite3_step(st) == SQLITE_ROW)
          if (auto const* name = sqlite3_column_text(st, 2)) unique.insert(reinterpret_cast<char const*>(name));
        sqlite3_finalize(st);
      }
    }
    for (auto const& c : s.columns) s.unique.push_back(unique.contains(c));
    if (s.rowid_alias >= 0) s.unique[static_cast<std::size_t>(s.rowid_alias)] = false;
    return s;
  }

  static std::size_t index_of(std::vector<std::string> const& v, std::string const& x) {
    for (std::size_t i = 0; i < v.size(); ++i)
      if (v[i] == x) return i;
    return 0;
  }

  // A unique value of this replay's own, of the same kind.
  Value own(Value v) const {
    if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) v.bytes += "~" + std::to_string(round_);
    else if (v.type == SQLITE_INTEGER) v.i += (std::int64_t{1} << 40) + round_;
    return v;
  }

  static void bind(sqlite3_stmt* st, int k, Value const& v) {
    switch (v.type) {
      case SQLITE_INTEGER: sqlite3_bind_int64(st, k, v.i); break;
      case SQLITE_FLOAT: sqlite3_bind_double(st, k, v.d); break;
      case SQLITE_TEXT: sqlite3_bind_text(st, k, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT); break;
      case SQLITE_BLOB: sqlite3_bind_blob(st, k, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT); break;
      default: sqlite3_bind_null(st, k); break;
    }
  }

  sqlite3_stmt* query(std::string const& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return nullptr;
    return st;
  }

  sqlite3_stmt* statement(std::string const& sql) {
    auto const it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    auto* st = query(sql);
    if (st) statements_[sql] = st;
    return st;
  }

  sqlite3_stmt* insert_statement(std::string const& table, TableShape const& shape) {
    std::string cols, marks;
    for (std::size_t i = 0; i < shape.columns.size(); ++i) {
      cols += (i ? ", \"" : "\"") + shape.columns[i] + "\"";
      marks += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    return statement("INSERT INTO \"" + table + "\" (" + cols + ") VALUES (" + marks + ")");
  }

  sqlite3_stmt* update_statement(std::string const& table, TableShape const& shape, std::vector<std::size_t> const& cols) {
    std::string set;
    int k = 1;
    for (auto i : cols) {
      if (k > 1) set += ", ";
      set += "\"" + shape.columns[i] + "\" = ?" + std::to_string(k);
      ++k;
    }
    return statement("UPDATE \"" + table + "\" SET " + set + " WHERE rowid = ?" + std::to_string(k));
  }

  bool run(std::string const& sql) {
    auto* st = statement(sql);
    if (!st) return fail(sql);
    int const rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return fail(sql);
    return true;
  }

  bool fail(std::string const& what) {
    error_ = what + ": " + sqlite3_errmsg(db_);
    (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }

  sqlite3* db_ = nullptr;
  std::vector<Commit> unit_;
  std::map<std::string, TableShape> shapes_;
  std::map<std::string, sqlite3_stmt*> statements_;
  std::int64_t round_ = 0;
  std::string error_;
};

}  // namespace same_work
