// Printouts and PDF exports of the window's reports: an HTML document shown
// with the desktop's default program, HTML rendered to PDF, and the
// application-usage report laid out here and rendered to PDF. No database,
// settings or access check is involved; the commands answer in the
// dispatcher's call.

#include "commands/reports/print.hpp"

#include "commands/answers.hpp"
#include "commands/reports/tables.hpp"
#include "dispatch/row.hpp"
#include "services/printing.hpp"
#include "veradazud_server/models/cafeteria/qr_cards.hpp"

namespace VeradAzud::commands {

namespace {

using veradazud_server::models::cafeteria::qr_cards::html_escape;

constexpr char STYLE[] =
    "body { margin: 0; font-family: \"VevidUnicode\", \"VevidUnicodeAlt\", \"Noto Sans\", \"Arial\", sans-serif; "
    "color: #0f172a; font-size: 12px; line-height: 1.48; }"
    ".report-header { margin-bottom: 18px; }"
    ".report-title { margin: 0; font-size: 25px; line-height: 1.2; color: #0f766e; font-weight: 700; }"
    ".report-subtitle { margin: 5px 0 0 0; color: #334155; font-size: 12px; }"
    ".report-meta { margin: 2px 0 0 0; color: #64748b; font-size: 10px; }"
    ".section { margin-top: 20px; }"
    ".section-title { margin: 0 0 10px 0; font-size: 16px; line-height: 1.2; color: #102a43; font-weight: 700; "
    "border-bottom: 1px solid #dbe4ef; padding-bottom: 5px; }"
    ".summary-table { width: 100%; border-collapse: collapse; table-layout: fixed; margin-top: 10px; }"
    ".card-cell { padding: 6px 7px; vertical-align: top; }"
    ".card-cell-empty { padding: 6px 7px; }"
    ".card { min-height: 88px; background: radial-gradient(circle at 86% 18%, #d8e8fb 0%, rgba(216, 232, 251, 0) "
    "46%), linear-gradient(135deg, #f8fbff 0%, #f1f6fc 100%); border: 1px solid #dbe7f3; border-radius: 8px; "
    "padding: 12px 14px; }"
    ".card-label { color: #334155; font-size: 10px; text-transform: uppercase; letter-spacing: 0.32px; line-height: "
    "1.3; font-weight: 700; }"
    ".card-value { margin-top: 5px; font-size: 19px; color: #111827; font-weight: 700; line-height: 1.2; }"
    ".card-note { margin-top: 4px; color: #64748b; font-size: 10px; line-height: 1.3; }"
    ".paragraph { margin: 7px 0; color: #334155; }"
    ".insight-grid { margin-top: 10px; }"
    ".insight { border: 1px solid #e5edf7; border-radius: 6px; padding: 9px; margin-top: 8px; background: #fafcff; }"
    ".insight-title { font-weight: 700; font-size: 11px; color: #1e3a5f; margin-bottom: 2px; }"
    ".insight-text { color: #334155; font-size: 11px; }"
    ".apps-section { margin-top: 24px; padding-top: 12px; }"
    ".apps-table-wrap { margin-top: 14px; }"
    ".apps-table { width: 100%; border-collapse: collapse; table-layout: fixed; }"
    ".apps-table td { padding: 7px 6px; border-bottom: 1px solid #e8eef6; color: #0f172a; word-wrap: break-word; }"
    ".apps-table .num { text-align: right; }"
    ".apps-table .trend { font-weight: 700; }"
    ".apps-table .head-row td { background: #eef4fb; color: #1e3a5f; font-size: 10px; text-transform: uppercase; "
    "letter-spacing: 0.3px; font-weight: 700; border-bottom: 1px solid #d6e2f0; }"
    ".brand-corner { position: fixed; right: 0; bottom: 0; width: 100%; text-align: right; padding: 0 3mm 2mm 0; "
    "color: #94a3b8; font-size: 10px; font-weight: 600; }"
    ".empty-cell { text-align: center; color: #6b7280; padding: 10px 0; }";

std::string div(char const* cls, std::string const& text) {
  return std::string("<div class=\"") + cls + "\">" + html_escape(text) + "</div>";
}

std::string summary_rows(std::vector<AppStatsPdfSummaryCard> const& cards) {
  std::string out;
  for (std::size_t i = 0; i < cards.size(); i += 3) {
    out += "<tr>";
    for (std::size_t j = i; j < i + 3; ++j) {
      if (j >= cards.size()) {
        out += "<td class=\"card-cell card-cell-empty\"></td>";
        continue;
      }
      auto const& c = cards[j];
      out += "<td class=\"card-cell\"><div class=\"card\">" + div("card-label", c.label) + div("card-value", c.value);
      if (c.note) out += div("card-note", *c.note);
      out += "</div></td>";
    }
    out += "</tr>";
  }
  return out;
}

std::string joined_filters(std::vector<std::string> const& filters) {
  if (filters.empty()) return "-";
  std::string out;
  for (std::size_t i = 0; i < filters.size(); ++i) out += (i ? " | " : "") + filters[i];
  return out;
}

std::string td(char const* cls, std::string const& escaped) {
  return cls ? std::string("<td class=\"") + cls + "\">" + escaped + "</td>" : "<td>" + escaped + "</td>";
}

std::string app_rows(std::vector<AppStatsPdfTableRow> const& rows) {
  static constexpr std::pair<char const*, char const*> HEADS[] = {
      {"#", "4%"},          {"Uygulama", "22%"}, {"Kategori", "10%"},    {"Kullanım", "10%"},
      {"Oturum", "8%"},     {"PC", "8%"},        {"Üye", "8%"},         {"Ort. Oturum", "10%"},
      {"Son Kullanım", "12%"}, {"Trend", "8%"}};
  std::string out = "<tr class=\"head-row\">";
  for (auto const& [head, width] : HEADS) out += std::string("<td style=\"width: ") + width + ";\">" + head + "</td>";
  out += "</tr>";
  if (rows.empty()) return out + "<tr><td class=\"empty-cell\" colspan=\"10\">-</td></tr>";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto const& r = rows[i];
    out += "<tr>" + td(nullptr, std::to_string(i + 1)) + td(nullptr, html_escape(r.app_name)) +
           td(nullptr, html_escape(r.category)) + td(nullptr, html_escape(r.total_usage)) +
           td("num", std::to_string(r.sessions)) + td("num", std::to_string(r.clients)) +
           td("num", std::to_string(r.members)) + td(nullptr, html_escape(r.avg_session)) +
           td(nullptr, html_escape(r.last_used_at)) + td("trend", html_escape(r.trend)) + "</tr>";
  }
  return out;
}

}  // namespace

std::string build_app_stats_pdf_html(AppStatsPdfReportRequest const& r) {
  std::string h = "<!doctype html><html><head><meta charset=\"UTF-8\" /><style>";
  h += STYLE;
  h += "</style></head><body>";
  h += "<div class=\"report-header\">" + div("report-title", r.title) + "<p class=\"report-subtitle\">" +
       html_escape(r.subtitle) + "</p><p class=\"report-meta\">" + html_escape("Rapor zamanı: " + r.generated_at) +
       "</p><p class=\"report-meta\">" + html_escape("Tarih aralığı: " + r.date_label) + "</p></div>";
  h += "<div class=\"section\"><div class=\"section-title\">Özet</div><table class=\"summary-table\">" +
       summary_rows(r.summary_cards) + "</table></div>";
  h += "<div class=\"section\"><div class=\"section-title\">Operasyon Notları</div><p class=\"paragraph\">" +
       html_escape("Filtreler: " + joined_filters(r.filters)) + "</p><div class=\"insight-grid\">";
  if (r.insights.empty()) h += "<p class=\"paragraph\">-</p>";
  for (auto const& i : r.insights)
    h += "<div class=\"insight\">" + div("insight-title", i.title) + div("insight-text", i.description) + "</div>";
  h += "</div></div>";
  h += "<div class=\"section apps-section\"><div class=\"section-title\">Uygulama Detay Tablosu</div>"
       "<div class=\"apps-table-wrap\"><table class=\"apps-table\"><tbody>" +
       app_rows(r.rows) + "</tbody></table></div></div>";
  h += div("brand-corner", r.brand_name) + "</body></html>";
  return h;
}

namespace {

using namespace dispatch;
using veradazud_types::Result;

Result<Json> pdf_answer(Result<std::vector<std::uint8_t>> const& pdf) {
  if (!pdf) return fail(pdf.error());
  return ok(Json(*pdf));
}

Result<Json> open_html_print(Ctx&, std::string html) {
  auto const r = printing::open_html_print(html);
  if (!r) return fail(r.error());
  return ok(Json());
}

Result<Json> generate_pdf_from_html(Ctx&, std::string html) { return pdf_answer(printing::render_pdf(html)); }

Result<Json> generate_app_stats_pdf_report(Ctx&, AppStatsPdfReportRequest report) {
  return pdf_answer(printing::render_pdf(build_app_stats_pdf_html(report)));
}

}  // namespace

std::span<CommandRow const> report_print_commands() {
  static CommandRow const ROWS[] = {
      sync_row<open_html_print>("open_html_print", arg<std::string>("html")),
      sync_row<generate_pdf_from_html>("generate_pdf_from_html", arg<std::string>("html")),
      sync_row<generate_app_stats_pdf_report>("generate_app_stats_pdf_report",
                                              arg<AppStatsPdfReportRequest>("report")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
