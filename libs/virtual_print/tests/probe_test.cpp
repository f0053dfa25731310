// The print-file probe: measuring PDFs, reading the child's answer, and the
// child run under its real budget (through the plain probe host, see
// CMakeLists.txt): statuses, the input cap, the wall-clock limit, the CPU
// limit and the address-space limit.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pdf_fixture.hpp"
#include "veradazud_virtual_print/probe.hpp"

namespace probe = veradazud_virtual_print::probe;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using pdf_fixture::make_pdf;
using pdf_fixture::pages_pdf;

std::optional<std::pair<double, double>> size_of(Bytes const& pdf) {
  auto a = probe::analyze_bytes(pdf);
  EXPECT_TRUE(a);
  return a ? a->page_size : std::nullopt;
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/vz-probe-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(std::string const& name, Bytes const& bytes) const {
    auto p = path / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    return p.string();
  }
  // The probe host under another name, so that it plays a misbehaving child.
  std::string host_as(std::string const& name) const {
    auto p = path / name;
    fs::create_symlink(VZ_PROBE_HOST, p);
    return p.string();
  }
};

}  // namespace

TEST(ProbeAnalysis, FirstPageBoxAtFloatPrecision) {
  auto a = probe::analyze_bytes(pages_pdf(3, "/MediaBox [0 0 595.276 841.89]"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->pages, 3u);
  ASSERT_TRUE(a->page_size);
  EXPECT_EQ(a->page_size->first, static_cast<double>(595.276f));
  EXPECT_EQ(a->page_size->second, static_cast<double>(841.89f));
  EXPECT_EQ(probe::answer_text(*a), "pages=3\nbox=595.2760009765625 841.8900146484375\n");
  EXPECT_EQ(probe::answer_text({2, std::pair{595.0, 842.0}}), "pages=2\nbox=595 842\n");
}

TEST(ProbeAnalysis, RotationSwapsOnAQuarterTurnOnly) {
  struct Case {
    std::string rotate;
    bool swapped;
  };
  Case const cases[] = {{"90", true},  {"270", true}, {"-90", true},  {"450", true},
                        {"180", false}, {"0", false},  {"-180", false}, {"90.0", false}};
  for (auto const& c : cases) {
    auto s = size_of(pages_pdf(1, "/MediaBox [0 0 100 200] /Rotate " + c.rotate));
    ASSERT_TRUE(s) << c.rotate;
    EXPECT_EQ(*s, c.swapped ? std::pair(200.0, 100.0) : std::pair(100.0, 200.0)) << c.rotate;
  }
}

TEST(ProbeAnalysis, BoxAndRotationComeFromTheAncestorThatHoldsTheBox) {
  struct Case {
    std::string page, tree;
    std::optional<std::pair<double, double>> want;
  };
  Case const cases[] = {
      // Inherited box; the page's own rotation does not apply to it.
      {"/Rotate 90", "/MediaBox [10 20 310 420] /Rotate 0", std::pair(300.0, 400.0)},
      {"", "/MediaBox [0 0 300 400] /Rotate 90", std::pair(400.0, 300.0)},
      // Five numbers, or a box that is not a direct array: look at the parent.
      {"/MediaBox [0 0 1 2 3]", "/MediaBox [0 0 50 60]", std::pair(50.0, 60.0)},
      {"/MediaBox 1 0 R", "/MediaBox [0 0 70 80]", std::pair(70.0, 80.0)},
      // Entries that are not numbers are skipped.
      {"/MediaBox [0 /x 0 40 (y) 30]", "", std::pair(40.0, 30.0)},
      {"", "", std::nullopt},
      {"/MediaBox [0 0 0 30]", "", std::nullopt},
  };
  for (auto const& c : cases) {
    auto a = probe::analyze_bytes(pages_pdf(2, c.page, c.tree));
    ASSERT_TRUE(a) << c.page << " | " << c.tree;
    EXPECT_EQ(a->pages, 2u);
    EXPECT_EQ(a->page_size, c.want) << c.page << " | " << c.tree;
  }
}

TEST(ProbeAnalysis, ParentCycleEndsWithoutASize) {
  // Page 3's parent chain loops through object 4 back to itself.
  auto pdf = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       "<< /Type /Page /Parent 4 0 R >>", "<< /Parent 3 0 R >>"});
  auto a = probe::analyze_bytes(pdf);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->pages, 1u);
  EXPECT_FALSE(a->page_size);
}

TEST(ProbeAnalysis, ZeroPagesAndMalformedInput) {
  auto a = probe::analyze_bytes(pages_pdf(0, ""));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (probe::PdfAnalysis{0, std::nullopt}));
  EXPECT_EQ(probe::answer_text(*a), "pages=0\nbox=0 0\n");
  std::string const junk = "this is not a PDF at all";
  EXPECT_FALSE(probe::analyze_bytes(Bytes(junk.begin(), junk.end())));
  EXPECT_FALSE(probe::analyze_bytes({}));
}

TEST(ProbeAnswer, Parse) {
  using A = probe::PdfAnalysis;
  struct Case {
    std::string text;
    std::optional<A> want;
  };
  std::vector<Case> const cases = {
      {"pages=3\nbox=595 842\n", A{3, std::pair(595.0, 842.0)}},
      {"pages=3\r\nbox=595 842\r\n", A{3, std::pair(595.0, 842.0)}},
      {"pages=  7  \nbox=0 0\n", A{7, std::nullopt}},
      {"pages=+7\n", A{7, std::nullopt}},
      {"box=x 10 y 20\npages=1\n", A{1, std::pair(10.0, 20.0)}},
      {"pages=1\nbox=0 842\n", A{1, std::nullopt}},
      {"pages=1\nbox=5\n", A{1, std::nullopt}},
      {"pages=1\nbox=1 2\nbox=-1 2\n", A{1, std::pair(1.0, 2.0)}},
      {"pages=4294967295\n", A{4294967295u, std::nullopt}},
      {"pages=4294967296\n", std::nullopt},
      {"pages=-1\n", std::nullopt},
      {"pages=\n", std::nullopt},
      {"pages=+\n", std::nullopt},
      {"pages=2\npages=x\n", std::nullopt},
      {"box=1 2\n", std::nullopt},
      {"", std::nullopt},
  };
  for (auto const& c : cases) EXPECT_EQ(probe::parse(c.text), c.want) << c.text;
}

TEST(ProbeChild, BudgetedCommandAndHostCheck) {
  auto const cmd = probe::budgeted_command("/opt/vz/server");
  std::vector<std::string> const want = {
      "/bin/sh", "-c",
      "ulimit -t 15 || exit 97; ulimit -v 786432 2>/dev/null || exit 97; ulimit -c 0; exec \"$0\" "
      "--veradazud-vprint-probe",
      "/opt/vz/server"};
  EXPECT_EQ(cmd, want);
  EXPECT_TRUE(probe::limits_supported());
}

TEST(ProbeChild, SwitchesAndStatuses) {
  Bytes const pdf = pages_pdf(2, "/MediaBox [0 0 612 792]");
  struct Case {
    std::vector<std::string> args;
    Bytes input;
    int status;
    std::string output;
  };
  std::vector<Case> const cases = {
      {{VZ_PROBE_HOST, "--veradazud-vprint-probe"}, pdf, 0, "pages=2\nbox=612 792\n"},
      {{VZ_PROBE_HOST, "--veradazud-vprint-probe"}, Bytes{'x', 'y'}, 1, ""},
      {{VZ_PROBE_HOST, "--veradazud-vprint-render"}, {}, 4, ""},
      // Only the first argument counts.
      {{VZ_PROBE_HOST, "--other", "--veradazud-vprint-render"}, {}, 0, ""},
      {{VZ_PROBE_HOST, "--veradazud-vprint-probe"}, Bytes(probe::INPUT_CAP + 1, ' '), 2, ""},
  };
  for (auto const& c : cases) {
    auto const run = probe::run_child(c.args, c.input, probe::WALL_TIMEOUT);
    ASSERT_TRUE(run.started) << c.args[1];
    ASSERT_TRUE(run.exit_status) << c.args[1];
    EXPECT_EQ(*run.exit_status, c.status) << c.args[1];
    EXPECT_EQ(run.output, c.output) << c.args[1];
  }
}

TEST(ProbeChild, AHostThatCannotApplyTheBudgetGetsStatus97) {
  // A parent that holds the address space below the budget: the budget
  // script cannot raise it, and the child ends with 97 before the program
  // runs. Without the privilege to raise limits (run as nobody when root).
  std::vector<std::string> argv;
  if (::geteuid() == 0 && fs::exists("/usr/bin/setpriv"))
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  for (std::string a : {"/bin/sh", "-c", "ulimit -v 700000; exec \"$@\"", "sh"}) argv.push_back(a);
  for (auto const& a : probe::budgeted_command(VZ_PROBE_HOST)) argv.push_back(a);
  Bytes const pdf = pages_pdf(1, "/MediaBox [0 0 595 842]");
  auto const run = probe::run_child(argv, pdf, probe::WALL_TIMEOUT);
  ASSERT_TRUE(run.exit_status);
  EXPECT_EQ(*run.exit_status, probe::STATUS_NO_BUDGET);
  EXPECT_EQ(run.output, "");
}

TEST(ProbeChild, AnalyzeRunsTheBudgetedChild) {
  TempDir dir;
  auto const three = dir.file("three.pdf", pages_pdf(3, "/MediaBox [0 0 595 842]"));
  EXPECT_EQ(probe::analyze(three, VZ_PROBE_HOST), (probe::PdfAnalysis{3, std::pair(595.0, 842.0)}));
  auto const bad = dir.file("bad.pdf", Bytes{'%', 'P', 'D', 'F', '-', '1'});
  EXPECT_FALSE(probe::analyze(bad, VZ_PROBE_HOST));
  EXPECT_FALSE(probe::analyze((dir.path / "missing.pdf").string(), VZ_PROBE_HOST));
  EXPECT_FALSE(probe::analyze(three, (dir.path / "no-such-program").string()));
}

TEST(ProbeChild, InputCapIsExact) {
  TempDir dir;
  // A one-page PDF padded with a comment to exactly the cap, then one byte past it.
  auto padded_to = [](std::size_t size) {
    std::size_t pad = size - pages_pdf(1, "/MediaBox [0 0 595 842]").size() - 2;
    auto pdf = pages_pdf(1, "/MediaBox [0 0 595 842]", "", pad);
    // The cross-reference offset has more digits once padded.
    pad -= pdf.size() - size;
    return pages_pdf(1, "/MediaBox [0 0 595 842]", "", pad);
  };
  auto const at_cap = padded_to(probe::INPUT_CAP);
  ASSERT_EQ(at_cap.size(), probe::INPUT_CAP);
  EXPECT_EQ(probe::analyze(dir.file("cap.pdf", at_cap), VZ_PROBE_HOST),
            (probe::PdfAnalysis{1, std::pair(595.0, 842.0)}));
  auto const past = padded_to(probe::INPUT_CAP + 1);
  ASSERT_EQ(past.size(), probe::INPUT_CAP + 1);
  EXPECT_FALSE(probe::analyze(dir.file("past.pdf", past), VZ_PROBE_HOST));
}

TEST(ProbeChild, WallClockLimitKillsASleepingChild) {
  TempDir dir;
  auto const pdf = dir.file("a.pdf", pages_pdf(1, "/MediaBox [0 0 595 842]"));
  auto const started = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe::analyze(pdf, dir.host_as("sleep-forever")));
  auto const took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, probe::WALL_TIMEOUT);
  EXPECT_LT(took, probe::WALL_TIMEOUT + std::chrono::seconds(5));
}

TEST(ProbeChild, CpuLimitStopsABusyChild) {
  TempDir dir;
  // Waited for longer than the server would, so that on a busy host it is
  // the CPU budget, not the wall clock, that ends the child.
  auto const run =
      probe::run_child(probe::budgeted_command(dir.host_as("burn-cpu")), {}, std::chrono::seconds(120));
  EXPECT_FALSE(run.timed_out);
  EXPECT_FALSE(run.exit_status);
  EXPECT_TRUE(run.signal == SIGXCPU || run.signal == SIGKILL) << run.signal;
}

TEST(ProbeChild, AddressSpaceBudgetIs768MiB) {
  TempDir dir;
  auto const pdf = dir.file("a.pdf", pages_pdf(1, ""));
  // Well inside the budget the child gets its memory and answers.
  EXPECT_EQ(probe::analyze(pdf, dir.host_as("alloc-512")), (probe::PdfAnalysis{1, std::pair(512.0, 1.0)}));
  // Past it the allocation is refused and there is no analysis.
  auto const run = probe::run_child(probe::budgeted_command(dir.host_as("alloc-800")), {}, probe::WALL_TIMEOUT);
  ASSERT_TRUE(run.exit_status);
  EXPECT_EQ(*run.exit_status, 3);
  EXPECT_FALSE(probe::analyze(pdf, (dir.path / "alloc-800").string()));
}
