// The printouts and PDF exports through the dispatcher: the print file in
// this user's own print folder handed to a stand-in opener, and PDF
// documents rendered by the real renderer.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "commands/reports/print.hpp"
#include "money_app_support.hpp"
#include "services/printing.hpp"
#include "veradazud_types/json_codec.hpp"

namespace {

namespace fs = std::filesystem;
using money_app_test::Json;
using money_app_test::MoneyApp;
namespace printing = VeradAzud::printing;

// The opener is shared by the whole process. The constructor installs one that records paths into
// this object, and the destructor replaces it before the members go, so no later call can write
// into a destroyed vector.
struct PrintApp : MoneyApp {
  std::vector<std::string> opened;
  PrintApp() {
    printing::set_opener([this](std::string const& path) -> veradazud_types::Result<void> {
      opened.push_back(path);
      return {};
    });
  }
  ~PrintApp() {
    printing::set_opener([](std::string const&) -> veradazud_types::Result<void> {
      return {veradazud_types::in_error, "no opener in tests"};
    });
  }
  // Computed on each call, because temp_directory_path() reads TMPDIR anew and one test changes
  // that variable.
  fs::path folder() const { return fs::temp_directory_path() / printing::PRINT_FOLDER; }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception. Directory order is unspecified, hence the sort.
    std::error_code ec;
    for (auto const& e : fs::directory_iterator(folder(), ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string read(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat looks at the entry itself and does not follow a link. The mask keeps the nine permission
// bits and drops the file type.
unsigned mode_of(fs::path const& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The searched text must not be
// empty, or the search would stay at the same place forever.
std::size_t count(std::string const& text, std::string const& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(PrintCommands, APrintFileIsNewPrivateAndHandedToTheOpener) {
  PrintApp t;
  // A folder left open to everyone is closed again before it is used.
  fs::create_directories(t.folder());
  ::chmod(t.folder().c_str(), 0777);
  bool ok = false;
  auto r = t.call("open_html_print", {{"html", "<p>Ä</p>"}}, &ok);
  ASSERT_TRUE(ok) << r;
  EXPECT_TRUE(r.is_null());
  ASSERT_EQ(t.opened.size(), 1u);
  fs::path const first = t.opened[0];
  EXPECT_EQ(first.parent_path(), t.folder());
  EXPECT_TRUE(first.filename().string().starts_with("print-")) << first;
  EXPECT_EQ(first.extension(), ".html");
  // The umlaut takes two bytes in UTF-8, and the file must hold them exactly as sent.
  EXPECT_EQ(read(first), "<p>Ä</p>");
  EXPECT_EQ(mode_of(first), 0600u);
  EXPECT_EQ(mode_of(t.folder()), 0700u);

  // The same millisecond twice: the second print gets a name of its own.
  auto a = printing::write_print_file(fs::temp_directory_path(), "one", 1767225600123);
  auto b = printing::write_print_file(fs::temp_directory_path(), "two", 1767225600123);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->filename(), "print-20260101-000000-123.html");
  EXPECT_EQ(b->filename(), "print-20260101-000000-123-1.html");
  EXPECT_EQ(read(*a), "one");
  EXPECT_EQ(read(*b), "two");

  // A planted file of that name is never written through.
  auto const planted = t.folder() / printing::print_file_name(1767225601000);
  std::ofstream(planted) << "theirs";
  auto c = printing::write_print_file(fs::temp_directory_path(), "mine", 1767225601000);
  ASSERT_TRUE(c);
  EXPECT_EQ(read(planted), "theirs");
  EXPECT_NE(*c, planted);
}

TEST(PrintCommands, APrintFolderThatIsALinkOrSomeoneElsesIsRefused) {
  PrintApp t;
  auto const elsewhere = fs::temp_directory_path() / "elsewhere";
  // The link leads to a real, writable folder, so following it would work. The folder staying
  // empty shows that the refusal comes before any write.
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, t.folder());
  // Starts as true, so that a false afterwards can only have been set by the call.
  bool ok = true;
  auto r = t.call("open_html_print", {{"html", "<p>x</p>"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(r.get<std::string>().starts_with("tempdir failed: ")) << r;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(t.opened.empty());

  // Removing a link deletes the link and leaves its target alone.
  fs::remove(t.folder());
  fs::create_directory(t.folder());
  // Giving a folder away needs root on Linux, so this half runs only then. Root could still write
  // into the folder, which means that the refusal has to come from comparing the owner, not from a
  // denied write.
  if (::chown(t.folder().c_str(), 12345, 12345) == 0) {
    r = t.call("open_html_print", {{"html", "<p>x</p>"}}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(r.get<std::string>().starts_with("tempdir failed: ")) << r;
    EXPECT_TRUE(fs::is_empty(t.folder()));
    EXPECT_TRUE(t.opened.empty());
  }
}

TEST(PrintCommands, AFailingOpenerKeepsTheFileAndSaysSo) {
  PrintApp t;
  // Takes the place of the recording opener of PrintApp. The command puts its own prefix before
  // the opener's text, which gives "shell open failed: no desktop".
  printing::set_opener([](std::string const&) -> veradazud_types::Result<void> {
    return {veradazud_types::in_error, "no desktop"};
  });
  bool ok = true;
  auto r = t.call("open_html_print", {{"html", "<p>x</p>"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r, "shell open failed: no desktop");
  // The file is written before the opener is called and is not removed when that fails, so the
  // user can still open it by hand.
  EXPECT_EQ(t.files().size(), 1u);
}

TEST(PrintCommands, HtmlBecomesAnA4PdfWithTheReportMargins) {
  PrintApp t;
  bool ok = false;
  auto r = t.call("generate_pdf_from_html", {{"html", "<!doctype html><html><body><p>Özet</p></body></html>"}}, &ok);
  ASSERT_TRUE(ok) << r;
  ASSERT_TRUE(r.is_array());
  ASSERT_GT(r.size(), 4u);
  // 37, 80, 68, 70 are the ASCII codes of "%PDF", the signature a PDF starts with. The document
  // comes back as a JSON array with one number per byte.
  EXPECT_EQ(r[0], 37);
  EXPECT_EQ(r[1], 80);
  EXPECT_EQ(r[2], 68);
  EXPECT_EQ(r[3], 70);
  std::string bytes;
  for (auto const& b : r) bytes.push_back(static_cast<char>(b.get<int>()));
  // A4 portrait is 595 × 842 points.
  EXPECT_NE(bytes.find("/MediaBox [0 0 595"), std::string::npos);
  EXPECT_NE(bytes.find(" 842"), std::string::npos);
  auto const args = printing::pdf_renderer_args();
  // Returns the argument that follows a flag. A flag that is missing or comes last gives an empty
  // string, which fails the comparison instead of reading past the end.
  auto const after = [&](std::string const& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
  };
  // The margins are checked on the renderer's arguments, since they cannot be read off the PDF as
  // plainly as the page size.
  EXPECT_EQ(after("--page-size"), "A4");
  EXPECT_EQ(after("--margin-top"), "12mm");
  EXPECT_EQ(after("--margin-right"), "12mm");
  EXPECT_EQ(after("--margin-left"), "12mm");
  EXPECT_EQ(after("--margin-bottom"), "14mm");
}

// The fonts a PDF embeds, by their names without the subset tag
// ("QMAAAA+DejaVuSans" is "DejaVuSans").
std::set<std::string> embedded_fonts(std::string_view pdf) {
  std::set<std::string> out;
  constexpr std::string_view KEY = "/FontName /";
  for (auto at = pdf.find(KEY); at != std::string_view::npos; at = pdf.find(KEY, at + 1)) {
    auto const from = at + KEY.size();
    // A PDF name ends at white space or at a delimiter, so "/FontName /QMAAAA+DejaVuSans /Flags"
    // yields "QMAAAA+DejaVuSans" before the tag is cut off.
    auto to = from;
    while (to < pdf.size() && std::string_view(" /\r\n\t<>[]()").find(pdf[to]) == std::string_view::npos) ++to;
    auto name = std::string(pdf.substr(from, to - from));
    if (auto const plus = name.find('+'); plus != std::string::npos) name.erase(0, plus + 1);
    // A set, so a font named by several descriptors counts once.
    out.insert(name);
  }
  return out;
}

std::string bytes_of(std::vector<std::uint8_t> const& pdf) { return std::string(pdf.begin(), pdf.end()); }

// The family stands in double quotes inside a single-quoted attribute. The generic serif behind it
// is what the page uses when the family cannot be resolved, and the font embedded then tells the
// two outcomes apart.
std::string page_in(char const* family) {
  return std::string("<!doctype html><html><head><meta charset=\"UTF-8\" /></head><body><p style='font-family: \"") +
         family + "\", serif'>Özet ğüşiöç</p></body></html>";
}

constexpr char DEJAVU[] = "/usr/share/fonts/truetype/dejavu/";

TEST(PrintCommands, TheUnicodeFontIsTheFirstReadableFileOfItsList) {
  PrintApp t;  // a temporary folder of the test's own
  fs::path const dir = DEJAVU;
  if (!fs::exists(dir / "DejaVuSerif.ttf") || !fs::exists(dir / "DejaVuSansMono.ttf"))
    GTEST_SKIP() << "the DejaVu fonts are not installed";
  // The first entry exists but is a folder and the second does not exist. Both have to be passed
  // over, which makes the third the expected choice although the fourth is readable too.
  std::vector<fs::path> const files = {"/usr/share/fonts", "/nonexistent/VevidNone.ttf", dir / "DejaVuSerif.ttf",
                                       dir / "DejaVuSansMono.ttf"};
  auto const chosen = printing::read_system_unicode_font_bytes(files);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->path, dir / "DejaVuSerif.ttf");
  EXPECT_EQ(chosen->bytes.size(), fs::file_size(dir / "DejaVuSerif.ttf"));
  EXPECT_EQ(std::string(chosen->bytes.begin(), chosen->bytes.end()), read(dir / "DejaVuSerif.ttf"));
  // Only the folder and the missing file remain, so there is no font to return.
  EXPECT_FALSE(printing::read_system_unicode_font_bytes(std::span(files).first(2)));
  // The list itself, in its order: the Linux files are the 4th and the 5th.
  auto const list = printing::system_unicode_font_files();
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[3], dir / "DejaVuSans.ttf");
  EXPECT_EQ(list[4], "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");

  // Each family name of the map gets the chosen file's font; with no
  // readable file (or one that is no font) the page falls back to its
  // next family.
  auto const not_a_font = fs::temp_directory_path() / ("vz-not-a-font-" + std::to_string(::getpid()) + ".ttf");
  // The unnamed stream closes at the end of the statement, so the text is on disk before the
  // renderer looks at it. The process id in the name keeps parallel runs apart.
  std::ofstream(not_a_font) << "not a font";
  // The third case puts the mono font before the serif one to show that the order of the list
  // decides. In the last case the first file is readable but no font: the page falls back to serif
  // and does not move on to the mono file behind it, because the choice is made by readability
  // alone.
  struct Case {
    char const* family;
    std::vector<fs::path> files;
    char const* embeds;
  } const cases[] = {
      {"VevidUnicode", files, "DejaVuSerif"},
      {"VevidUnicodeAlt", files, "DejaVuSerif"},
      {"VevidUnicode", {files[1], files[3], files[2]}, "DejaVuSansMono"},
      {"VevidUnicode", {files[0], files[1]}, "DejaVuSerif"},
      {"VevidUnicode", {not_a_font, files[3]}, "DejaVuSerif"},
  };
  for (auto const& c : cases) {
    auto const pdf = printing::render_pdf(page_in(c.family), c.files);
    ASSERT_TRUE(pdf) << pdf.error();
    // Comparing the whole set also catches a second font embedded beside the expected one.
    EXPECT_EQ(embedded_fonts(bytes_of(*pdf)), std::set<std::string>{c.embeds}) << c.family << " " << c.files[0];
  }
  fs::remove(not_a_font);
  // Each run's font configuration is gone once the document is back.
  std::error_code ec;
  // The prefix carries this process's id, so a leftover reported by the loop can be recognised as
  // one of the runs above.
  auto const prefix = "fonts-" + std::to_string(::getpid()) + "-";
  std::size_t left = 0;
  for (auto const& e : fs::directory_iterator(fs::temp_directory_path() / printing::FONT_FOLDER, ec)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(prefix)) << e.path();
    ++left;
  }
  // Without this check a missing folder would also count zero entries and pass. The folder has to
  // exist and be empty.
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(mode_of(fs::temp_directory_path() / printing::FONT_FOLDER), 0700u);
}

TEST(PrintCommands, APdfAskingForTheUnicodeFontGetsTheSystemFontOfTheList) {
  if (!fs::exists(fs::path(DEJAVU) / "DejaVuSans.ttf")) GTEST_SKIP() << "DejaVu Sans is not installed";
  // The first three files of the list are not on this system; the fourth,
  // DejaVu Sans, is, and is what the page's "VevidUnicode" becomes instead of
  // its fallback serif face.
  PrintApp t;
  bool ok = false;
  // The command is given no font files, so it has to use the built-in list, unlike the direct
  // render_pdf calls above.
  auto const r = t.call("generate_pdf_from_html", {{"html", page_in("VevidUnicode")}}, &ok);
  ASSERT_TRUE(ok) << r;
  std::string bytes;
  for (auto const& b : r) bytes.push_back(static_cast<char>(b.get<int>()));
  EXPECT_EQ(embedded_fonts(bytes), std::set<std::string>{"DejaVuSans"});
}

TEST(PrintCommands, AMissingTemporaryFolderIsAnErrorText) {
  PrintApp t;
  // Copied into a string, because the pointer getenv returns may no longer be valid after setenv.
  // The app is built before the variable changes, so only the calls below meet the missing folder.
  std::string const saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", "/nonexistent/vz-print-tmp", 1);
  bool ok = true;
  auto const opened = t.call("open_html_print", {{"html", "<p>x</p>"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(opened.get<std::string>().starts_with("tempdir failed: ")) << opened;
  EXPECT_TRUE(t.opened.empty());
  // The font configuration is written there too, when a font of the list is
  // readable.
  if (printing::read_system_unicode_font_bytes()) {
    auto const pdf = t.call("generate_pdf_from_html", {{"html", "<p>x</p>"}}, &ok);
    EXPECT_FALSE(ok);
    // Two prefixes in a row: the renderer reports the folder, and the command puts its own text
    // before that.
    EXPECT_TRUE(pdf.get<std::string>().starts_with("pdf rendering failed: tempdir failed: ")) << pdf;
  }
  ::setenv("TMPDIR", saved.c_str(), 1);
}

TEST(PrintCommands, ADocumentTooLargeIsRefusedBeforeAnythingIsWrittenOrStarted) {
  PrintApp t;
  // 50u << 20 is 52,428,800 bytes, or 50 MiB. Plain letters are enough, since the size alone has
  // to cause the refusal.
  std::string const big(50u << 20, 'x');
  bool ok = true;
  auto r = t.call("open_html_print", {{"html", big}}, &ok);
  EXPECT_FALSE(ok);
  // Cut to 80 characters, so that a failure does not print a huge text should the document itself
  // come back.
  EXPECT_TRUE(r.get<std::string>().starts_with("tempfile write failed: ")) << r.get<std::string>().substr(0, 80);
  EXPECT_TRUE(t.files().empty());
  EXPECT_TRUE(t.opened.empty());
  r = t.call("generate_pdf_from_html", {{"html", big}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(r.get<std::string>().starts_with("pdf rendering failed: "));
}

// Builds a report whose texts hold the characters HTML must escape. At least one card is needed,
// because the note goes to card 0; with none, the JSON library would add a card that holds nothing
// but the note.
Json app_report(int cards) {
  Json c = Json::array();
  for (int i = 0; i < cards; ++i) c.push_back({{"label", "L" + std::to_string(i)}, {"value", "V"}});
  c[0]["note"] = "first";
  return {{"brandName", "Tom & Co"},
          {"title", "<script>alert(1)</script>"},
          {"subtitle", "Caf\u00e9's week"},
          {"generatedAt", "today"},
          {"dateLabel", "this week"},
          {"filters", {"a<b", "c"}},
          {"summaryCards", c},
          {"rows", Json::array({{{"appName", "Game"}, {"category", "games"}, {"totalUsage", "2h"}, {"sessions", 4294967295u},
                                 {"clients", 2}, {"members", 1}, {"avgSession", "30m"}, {"lastUsedAt", "now"},
                                 {"trend", "up"}}})},
          {"insights", Json::array()}};
}

TEST(PrintCommands, TheAppStatsReportIsEscapedAndLaysOutCardsThreeToARow) {
  // Decoded and built directly, without the dispatcher, because the HTML cannot be inspected once
  // it has become a PDF.
  auto const req = veradazud_types::json_codec::from_json<VeradAzud::commands::AppStatsPdfReportRequest>(app_report(5));
  ASSERT_TRUE(req) << req.error();
  auto const html = VeradAzud::commands::build_app_stats_pdf_html(*req);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"report-title\">&lt;script&gt;alert(1)&lt;/script&gt;</div>"), std::string::npos);
  EXPECT_NE(html.find("Tom &amp; Co"), std::string::npos);
  EXPECT_NE(html.find("Café&#39;s week"), std::string::npos);
  EXPECT_NE(html.find("Filtreler: a&lt;b | c"), std::string::npos);
  // Cuts out the summary table alone, since rows of other tables in the report would be counted as
  // well.
  auto const summary_at = html.find("<table class=\"summary-table\">");
  auto const summary = html.substr(summary_at, html.find("</table>", summary_at) - summary_at);
  // Five cards at three to a row need two rows with six places: five cells with a card and one
  // empty cell as filler. The closing quote in "card-cell\">" keeps the filler out of the count of
  // five.
  EXPECT_EQ(count(summary, "<tr>"), 2u);
  EXPECT_EQ(count(summary, "<td class=\"card-cell\">"), 5u);
  EXPECT_EQ(count(summary, "<td class=\"card-cell card-cell-empty\"></td>"), 1u);
  // Only card 0 has a note, so a card without one must not leave an empty note element behind.
  EXPECT_EQ(count(summary, "card-note"), 1u);
  // The largest value of an unsigned 32-bit number. Held in a signed one it would be printed as
  // -1.
  EXPECT_NE(html.find("<td class=\"num\">4294967295</td>"), std::string::npos);
  // An empty list of insights still gives a section, with a dash in place of the text.
  EXPECT_NE(html.find("<div class=\"insight-grid\"><p class=\"paragraph\">-</p></div>"), std::string::npos);

  PrintApp t;
  bool ok = false;
  auto pdf = t.call("generate_app_stats_pdf_report", {{"report", app_report(5)}}, &ok);
  ASSERT_TRUE(ok) << pdf;
  ASSERT_GT(pdf.size(), 4u);
  EXPECT_EQ(pdf[0], 37);
  EXPECT_EQ(pdf[3], 70);
}

TEST(PrintCommands, ARowOutsideItsNumbersIsRefusedByTheDecoder) {
  PrintApp t;
  struct Case {
    Json row;
    char const* names;
  };
  // Takes the valid row and swaps only its sessions value, so nothing else in it can be the reason
  // for the refusal.
  auto row = [](Json sessions) {
    auto r = app_report(1)["rows"][0];
    r["sessions"] = std::move(sessions);
    return r;
  };
  // -1 lies just below the range and 4294967296, which is 2^32, just above it. The text "3" is not
  // converted to a number, and a row that is no object is refused under the name of its struct.
  for (Case const& c : {Case{row(-1), "u32"}, Case{row(4294967296u), "u32"}, Case{row("3"), "u32"},
                        Case{Json("not a row"), "struct AppStatsPdfTableRow"}}) {
    auto report = app_report(1);
    report["rows"][0] = c.row;
    bool ok = true;
    auto r = t.call("generate_app_stats_pdf_report", {{"report", report}}, &ok);
    EXPECT_FALSE(ok) << c.row;
    // Searches the dumped answer, so the type name is found wherever it stands in the error.
    EXPECT_NE(r.dump().find(c.names), std::string::npos) << r;
  }
}

}  // namespace
