// What the window reads of orders: the order list, previews for list rows, a
// station's open orders and the open bill of a session.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "store_rows.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::orders::queries {

namespace {

// Reads orders for display and writes nothing. Queries that return whole orders pass their
// statement to orders_of, while previews and bill entries are put together here from several rows
// each. Bill entries for copy and print jobs get their label and unit count from the order's note
// through parse_service_note, so the text of those notes must keep the markers searched for there.
// Statements built at run time number their placeholders, and the binds must follow the same
// order.
constexpr std::uint32_t DEFAULT_LIMIT = 200;
// Placeholders of one statement.
constexpr std::size_t PREVIEW_CHUNK = 500;
// Limits the names in a summary, not the item count next to it.
constexpr std::size_t PREVIEW_PIECES = 3;

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

// The whole number written after the last `key`: an optional sign and
// digits up to the next white space; none for anything else or an overflow.
std::optional<std::int64_t> number_after(std::string_view note, std::string_view key) {
  // The last occurrence is used, so the same key appearing inside a label earlier in the note does
  // not win.
  auto const at = note.rfind(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = veradazud_types::text::trim(note.substr(at + key.size()));
  std::size_t end = 0;
  while (end < rest.size() && !is_space(rest[end])) ++end;
  auto token = rest.substr(0, end);
  // from_chars does not accept a leading plus, so one is removed. "+5" gives 5, while "++5" gives
  // none.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty() || token.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto const* last = token.data() + token.size();
  auto [p, ec] = std::from_chars(token.data(), last, v);
  // The number must fill the whole token, so "12abc" gives none rather than 12.
  if (ec != std::errc() || p != last) return std::nullopt;
  return v;
}

// Takes the text from the first start marker to the last end marker, so quotes inside a label
// survive. A missing marker, an end marker before the label, or a blank label gives none.
std::optional<std::string> label_between(std::string_view note, std::string_view start_marker,
                                         std::string_view end_marker) {
  auto const start = note.find(start_marker);
  if (start == std::string_view::npos) return std::nullopt;
  auto const from = start + start_marker.size();
  auto const end = note.rfind(end_marker);
  if (end == std::string_view::npos || end < from) return std::nullopt;
  auto const label = note.substr(from, end - from);
  if (veradazud_types::text::trim(label).empty()) return std::nullopt;
  return std::string(label);
}

// A quantity as a preview shows it: whole numbers without a fraction, else
// the shortest decimal that reads back as the same value.
std::string qty_text(double qty) {
  double const whole = std::trunc(qty);
  if (std::isfinite(qty) && std::fabs(qty - whole) < 1e-9) {
    // The literals are 2^63 and -2^63 as doubles. From there outwards the text is pinned to the
    // 64-bit limits, because the cast below is defined only within them.
    if (whole >= 9223372036854775807.0) return std::to_string(std::numeric_limits<std::int64_t>::max());
    if (whole <= -9223372036854775808.0) return std::to_string(std::numeric_limits<std::int64_t>::min());
    return std::to_string(static_cast<std::int64_t>(whole));
  }
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof(buf), qty);
  return ec == std::errc() ? std::string(buf, p) : std::to_string(qty);
}

// Numbers the placeholders from 1, so 3 gives "?1,?2,?3"; bind_ids relies on that numbering.
std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 1; i <= n; ++i) {
    if (i > 1) out += ",";
    out += "?" + std::to_string(i);
  }
  return out;
}

Result<std::vector<Order>> orders_of(Stmt& st) {
  std::vector<Order> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(o, map_order(st));
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

// Depends on the source: the note label="Photos" bytes=1 mb=25 of a usb_copy order gives the label
// Photos and 25 units. Sources other than usb_copy and print leave both fields unset.
ServiceNote parse_service_note(std::string_view note, std::string_view source) {
  ServiceNote out;
  if (source == "usb_copy") {
    out.label = label_between(note, "label=\"", "\" bytes=");
    out.units = number_after(note, " mb=");
  } else if (source == "print") {
    out.label = label_between(note, "doc=\"", "\" color=");
    auto const color = number_after(note, " color=");
    auto const bw = number_after(note, " bw=");
    // Either count is enough and the missing one adds 0, so color=2 bw=5 gives 7 units. With
    // neither, the units stay unset rather than 0.
    if (color || bw) {
      std::int64_t sum = 0;
      // A sum can overflow only when both counts have the same sign, so the sign of the first one
      // picks the limit.
      if (__builtin_add_overflow(color.value_or(0), bw.value_or(0), &sum))
        sum = color.value_or(0) < 0 ? std::numeric_limits<std::int64_t>::min()
                                    : std::numeric_limits<std::int64_t>::max();
      out.units = sum;
    }
  }
  return out;
}

Result<std::vector<Order>> get_orders(Connection& c, std::optional<std::string> const& status,
                                      std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset,
                                      std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
  // The null test is needed because NOT LIKE on a null note yields null, which would drop every
  // order without a note.
  std::string sql =
      "SELECT * FROM orders WHERE source = 'cafeteria' AND (note IS NULL OR (note NOT LIKE 'ai_chat%' AND note NOT "
      "LIKE 'session_payment_transfer%'))";
  // Only filters that are set get a number. With just `from` given, it is ?1, the limit ?2 and the
  // offset ?3, so the binds below must test the filters in the same order.
  int n = 0;
  if (status) sql += " AND status = ?" + std::to_string(++n);
  if (from) sql += " AND created_at >= ?" + std::to_string(++n);
  if (to) sql += " AND created_at <= ?" + std::to_string(++n);
  sql += " ORDER BY created_at DESC LIMIT ?" + std::to_string(n + 1) + " OFFSET ?" + std::to_string(n + 2);
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  int i = 0;
  if (status) st.bind(++i, *status);
  if (from) st.bind(++i, *from);
  if (to) st.bind(++i, *to);
  st.bind(++i, static_cast<std::int64_t>(limit.value_or(DEFAULT_LIMIT)));
  st.bind(++i, static_cast<std::int64_t>(offset.value_or(0)));
  return orders_of(st);
}

// Returns one preview for each given id, in the given order and with repeats kept. An id that
// matches nothing gets an empty preview that is not cancellable.
Result<std::vector<OrderItemPreview>> get_order_item_previews(Connection& c, std::vector<std::int64_t> const& ids) {
  std::vector<OrderItemPreview> out;
  if (ids.empty()) return out;
  struct Facts {
    std::vector<std::string> pieces;
    std::int64_t count = 0;
    std::optional<std::string> member_name;
    bool cancellable = false;
  };
  std::unordered_map<std::int64_t, Facts> facts;
  // Each round runs three queries over its share of the ids: 1200 ids are read as 500, 500 and
  // 200. Their results meet in facts, keyed by order id.
  for (std::size_t first = 0; first < ids.size(); first += PREVIEW_CHUNK) {
    auto const n = std::min(PREVIEW_CHUNK, ids.size() - first);
    auto const in = placeholders(n);
    auto bind_ids = [&](Stmt& st) {
      for (std::size_t k = 0; k < n; ++k) st.bind(static_cast<int>(k + 1), ids[first + k]);
    };
    {
      VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT order_id, product_name, qty FROM order_items WHERE order_id IN (" + in +
                                     ") ORDER BY order_id ASC, id ASC"));
      bind_ids(st);
      while (true) {
        VZ_DB_TRY_ASSIGN(has, st.step());
        if (!has) break;
        auto& f = facts[st.int64(0)];
        // Counts every line, while the pieces stop at the first few by line id. An order with five
        // lines shows three names and a count of 5.
        ++f.count;
        if (f.pieces.size() < PREVIEW_PIECES) f.pieces.push_back(qty_text(st.real(2)) + " x " + st.text(1));
      }
    }
    {
      VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT o.id, m.display_name FROM orders o LEFT JOIN members m ON m.id = "
                                     "o.member_id WHERE o.id IN (" +
                                     in + ")"));
      bind_ids(st);
      while (true) {
        VZ_DB_TRY_ASSIGN(has, st.step());
        if (!has) break;
        // The left join keeps orders without a member, whose name then stays unset.
        facts[st.int64(0)].member_name = st.opt_text(1);
      }
    }
    {
      VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT o.id, o.status, EXISTS(SELECT 1 FROM transactions t WHERE t.order_id = "
                                     "o.id AND t.transaction_type = 'orders' AND t.payment_method IN "
                                     "('prepaid_time', 'on_account') AND t.is_refund = 0 AND t.deleted = 0) AS "
                                     "has_reversible_ledger_row FROM orders o WHERE o.id IN (" +
                                     in + ")"));
      bind_ids(st);
      while (true) {
        VZ_DB_TRY_ASSIGN(has, st.step());
        if (!has) break;
        auto const status = st.text(1);
        // An open order can be cancelled as it is. A closed one needs an orders transaction paid
        // by prepaid time or on account that is neither a refund nor deleted.
        facts[st.int64(0)].cancellable = status == "open" || (status == "closed" && st.int64(2) != 0);
      }
    }
  }
  out.reserve(ids.size());
  for (auto const id : ids) {
    OrderItemPreview p;
    p.order_id = id;
    if (auto it = facts.find(id); it != facts.end()) {
      for (std::size_t k = 0; k < it->second.pieces.size(); ++k) {
        if (k) p.summary += ", ";
        p.summary += it->second.pieces[k];
      }
      p.item_count = it->second.count;
      p.member_name = it->second.member_name;
      p.cancellable = it->second.cancellable;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Goes by mac alone and lists the newest first, with the id deciding between orders of the same
// time.
Result<std::vector<Order>> list_open_orders_for_mac(Connection& c, std::string_view mac) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT * FROM orders WHERE status = 'open'\nAND tab_id IS NULL\nAND mac = ?1 "
                                 "ORDER BY created_at DESC, id DESC"));
  st.bind(1, mac);
  return orders_of(st);
}

Result<std::vector<BillOrder>> list_open_bill_orders_for_session(Connection& c, std::string_view mac,
                                                                 std::optional<std::string_view> member_id,
                                                                 std::string const& currency) {
  bool const with_member = member_id && !member_id->empty();
  // The left join returns a row for each line, repeating the order's columns, and a single row
  // with null item columns for an order that has no lines.
  std::string sql =
      "SELECT o.id AS order_id, o.total_amount AS order_total, o.source, o.note, o.created_at, o.delivered_at, "
      "oi.product_name, oi.qty, oi.line_total FROM orders o LEFT JOIN order_items oi ON oi.order_id = o.id "
      "WHERE o.status = 'open' AND o.tab_id IS NULL AND ";
  sql += with_member ? "(o.mac = ?1 OR (o.mac IS NULL AND o.member_id = ?2))" : "o.mac = ?1";
  // The order id has to come before the line id. Two orders created at the same time could
  // otherwise have their lines interleaved, and the loop below would start the same order more
  // than once.
  sql += " ORDER BY o.created_at DESC, o.id DESC, oi.id ASC";
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind(1, mac);
  if (with_member) st.bind(2, *member_id);
  std::vector<BillOrder> out;
  std::optional<std::int64_t> current;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    auto const id = st.int64(0);
    // Rows of one order are adjacent, so a changed id marks the start of the next bill entry.
    if (!current || *current != id) {
      current = id;
      BillOrder b;
      b.total_minor = st.int64(1);
      b.subtotal_minor = b.total_minor;
      b.currency = currency;
      b.source = st.opt_text(2);
      auto const note = st.opt_text(3);
      if (b.source && note) {
        auto parsed = parse_service_note(*note, *b.source);
        b.service_label = std::move(parsed.label);
        b.service_units = parsed.units;
      }
      b.order_id = id;
      b.created_at = st.opt_int64(4);
      b.delivered_at = st.opt_int64(5);
      out.push_back(std::move(b));
    }
    // A null product name is the row of an order without lines; its entry stays on the bill with
    // no items.
    if (st.is_null(6)) continue;
    veradazud_types::types::cafeteria::BillItem item;
    item.product_name = st.text(6);
    item.qty = st.real(7);
    item.line_total_minor = st.int64(8);
    // The last entry is the order this row belongs to, since it was added when its id first
    // appeared.
    out.back().items.push_back(std::move(item));
  }
  return out;
}

}  // namespace veradazud_db::orders::queries
