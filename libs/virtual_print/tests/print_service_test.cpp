// The print service's command lines and the readers of its tools' output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "veradazud_virtual_print/print_service.hpp"

namespace ps = veradazud_virtual_print::print_service;
namespace vpr = veradazud_virtual_print;
using vpr::core::Paper;
using Kind = vpr::PrintOutcomeError::Kind;

// The whole vector is compared, so the order of the options counts as well as their values. "--"
// ends the options, which keeps a path that begins with a dash from being read as one. The two
// requests between them take both sides of the colour, paper and landscape choices.
TEST(PrintService, LpArguments) {
  vpr::PrintRequest r;
  r.printer = "Office";
  r.path = "/spool/a.pdf";
  r.title = "Report";
  // Zero copies must still print one: the expected arguments carry "-n 1". Paper::Other in the
  // same request yields no media option at all.
  r.copies = 0;
  r.paper = Paper::Other;
  r.duplex = vpr::core::Duplex::ShortEdge;
  EXPECT_EQ(ps::lp_arguments(r), (std::vector<std::string>{"-d", "Office", "-t", "Report", "-n", "1", "-o",
                                                           "ColorModel=Gray", "-o", "sides=two-sided-short-edge", "-o",
                                                           "fit-to-page", "--", "/spool/a.pdf"}));
  // The request is reused, so printer, title and path carry over and the changes below account for
  // the different arguments. Colour drops ColorModel=Gray without putting another colour option in
  // its place.
  r.copies = 3;
  r.color = true;
  r.paper = Paper::Letter;
  r.duplex = vpr::core::Duplex::Simplex;
  r.landscape = true;
  EXPECT_EQ(ps::lp_arguments(r),
            (std::vector<std::string>{"-d", "Office", "-t", "Report", "-n", "3", "-o", "sides=one-sided", "-o",
                                      "media=Letter", "-o", "fit-to-page", "-o", "landscape", "--", "/spool/a.pdf"}));
}

TEST(PrintService, RequestIds) {
  EXPECT_EQ(ps::parse_lp_request_id("request id is Office-42 (1 file(s))\n"), "Office-42");
  EXPECT_EQ(ps::parse_lp_request_id("no id here"), std::nullopt);
  // The marker text is there but only blanks follow it, which must count as no id rather than as
  // an empty one.
  EXPECT_EQ(ps::parse_lp_request_id("request id is  \n"), std::nullopt);
  struct Case {
    std::string id;
    std::optional<std::string> printer;
    std::optional<std::uint32_t> number;
  };
  // The split is at the last hyphen: "Front-Desk-7" gives "Front-Desk" and 7. A printer name needs
  // a readable number behind it, while "-7" still gives the number 7 without a name. A leading
  // plus is accepted, and 4294967296 is one more than 32 bits hold, so both readers answer
  // nothing.
  Case const cases[] = {
      {"Office-42", "Office", 42u},      {"Front-Desk-7", "Front-Desk", 7u}, {"Office-", std::nullopt, std::nullopt},
      {"Office-x1", std::nullopt, std::nullopt}, {"-7", std::nullopt, 7u},  {"P-+5", "P", 5u},
      {"P-4294967296", std::nullopt, std::nullopt},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(ps::printer_of(c.id), c.printer) << c.id;
    EXPECT_EQ(ps::cups_job_number(c.id), c.number) << c.id;
  }
}

TEST(PrintService, Lpoptions) {
  // The star marks the default choice and is not part of the name. "a4" must not add a second
  // entry, Tabloid leaves none, and the carriage return at the line's end must not spoil the last
  // choice. Duplex is true because a choice other than None is offered.
  auto caps = ps::parse_lpoptions(
      "PageSize/Media Size: Letter *A4 a4 Tabloid\r\nDuplex/2-Sided Printing: None *DuplexNoTumble\n");
  EXPECT_EQ(caps.papers, (std::vector<Paper>{Paper::Letter, Paper::A4}));
  EXPECT_TRUE(caps.duplex);
  caps = ps::parse_lpoptions("PageSize/Media Size: *Legal A5\nDuplex/2-Sided Printing: *None\n");
  EXPECT_EQ(caps.papers, (std::vector<Paper>{Paper::Legal, Paper::A5}));
  EXPECT_FALSE(caps.duplex);
  // Neither a PageSize nor a Duplex line is present, so the result equals default-constructed
  // capabilities.
  caps = ps::parse_lpoptions("ColorModel/Color Mode: *Gray RGB\n");
  EXPECT_EQ(caps, vpr::core::PrinterCaps{});
}

TEST(PrintService, JobStateAnswers) {
  // A comma inside quotes belongs to the field, and two commas in a row keep an empty field
  // between them. Empty text is one empty field, not zero fields.
  EXPECT_EQ(ps::csv_fields("a,\"b,c\",,d"), (std::vector<std::string>{"a", "b,c", "", "d"}));
  EXPECT_EQ(ps::csv_fields(""), (std::vector<std::string>{""}));
  struct Case {
    std::string output;
    std::optional<vpr::PrintOutcomeError> want;
  };
  // The state may come as a word or as its IPP number: 9 reads as completed, 8 as aborted.
  // Completed alone is not success; the reason must say so too, and a missing reason leaves the
  // outcome uncertain. For canceled and aborted the state decides alone, so the short row "8" is
  // enough.
  std::vector<Case> const cases = {
      {"job-state,job-state-reasons\ncompleted,job-completed-successfully\n", std::nullopt},
      {"job-state,job-state-reasons\n9,job-completed-successfully\n", std::nullopt},
      {"job-state,job-state-reasons\ncompleted,job-completed-with-errors\n",
       vpr::PrintOutcomeError{Kind::Failed, "job-state completed, reason job-completed-with-errors"}},
      {"job-state\ncompleted\n", vpr::PrintOutcomeError{Kind::Uncertain, "printer reported no job-state-reasons"}},
      {"job-state,job-state-reasons\nprocessing,none\n",
       vpr::PrintOutcomeError{Kind::Uncertain, "job-state processing is not terminal"}},
      {"job-state,job-state-reasons\ncanceled,x\n", vpr::PrintOutcomeError{Kind::Cancelled, "job-state canceled"}},
      {"job-state,job-state-reasons\n8\n", vpr::PrintOutcomeError{Kind::Failed, "job-state aborted"}},
      {"job-state,job-state-reasons\n,\n", vpr::PrintOutcomeError{Kind::Uncertain, "printer reported no job-state"}},
  };
  for (auto const& c : cases) {
    auto state = ps::cups_csv_state(c.output);
    // This has to be an ASSERT, because the next line dereferences the state.
    ASSERT_TRUE(state) << c.output;
    EXPECT_EQ(ps::cups_terminal_state(*state), c.want) << c.output;
  }
  // Several reasons arrive as one quoted field. It is split at its commas, blanks are trimmed and
  // empty parts dropped, so "a, ,b" leaves a and b.
  auto quoted = ps::cups_csv_state("job-state,job-state-reasons\ncompleted,\"a, ,b\"\n");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->reasons, (std::vector<std::string>{"a", "b"}));
  // No text, a header without a row, and a header lacking the expected column names all end in the
  // same Uncertain error.
  for (std::string bad : {"", "job-state\n", "state,reasons\n9,x\n"}) {
    auto r = ps::cups_csv_state(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), (vpr::PrintOutcomeError{Kind::Uncertain, "job state query gave no answer"}));
  }
  EXPECT_EQ(vpr::PrintOutcomeError{Kind::Uncertain}.display(), "outcome unknown: ");
  EXPECT_EQ((vpr::PrintOutcomeError{Kind::Cancelled, "x"}.display()), "cancelled: x");
}

TEST(PrintService, JobQuery) {
  auto const q = ps::job_query_text(42);
  // Counting the line ends fixes the length of the query, so an added or lost line fails here even
  // where the text checks below would still match.
  EXPECT_EQ(std::count(q.begin(), q.end(), '\n'), 12);
  EXPECT_NE(q.find("\n  ATTR integer job-id 42\n"), std::string::npos);
  EXPECT_TRUE(q.starts_with("{\n  OPERATION Get-Job-Attributes\n"));
  EXPECT_TRUE(q.ends_with("  DISPLAY job-state-reasons\n}\n"));
  EXPECT_EQ(ps::printer_uri("Office"), "ipp://localhost/printers/Office");
}

namespace {

namespace fs = std::filesystem;

// Stand-in print tools first on the search path for the time of a test.
struct StandInTools {
  fs::path dir;
  std::string old_path;
  // The folder goes in front of the old search path instead of replacing it, since the scripts
  // themselves still need cat and cp. PATH belongs to the whole process, so two of these must not
  // be alive in parallel threads.
  StandInTools() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vz-print-tools-XXXXXX";
    dir = ::mkdtemp(tmpl);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  // The search path is put back before the folder goes, so no later lookup runs into a removed
  // directory.
  ~StandInTools() {
    ::setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(dir);
  }
  // Writing a tool again under the same name truncates the old script, which is how a test changes
  // a tool's behaviour halfway through.
  void tool(std::string const& name, std::string const& body) {
    auto const p = dir / name;
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before anything tries to execute it.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  // A file that was never written reads as empty text, because the iterators of an unopened stream
  // are at their end from the start.
  std::string read(std::string const& name) {
    std::ifstream in(dir / name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

}  // namespace

TEST(PrintServiceTools, SubmitThroughLp) {
  StandInTools t;
  vpr::PrintRequest r;
  r.printer = "Office";
  r.path = "/spool/a.pdf";
  r.title = "Report";
  r.copies = 2;
  r.color = true;
  // Each argument goes on a line of its own, so the recorded file shows where one argument ends
  // and the next begins.
  t.tool("lp", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " + (t.dir / "lp.args").string() +
                   "; done\necho 'request id is Office-42 (1 file(s))'");
  auto id = ps::submit(r);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "Office-42");
  // Paper and duplex were not set on the request, so A4 and one-sided come from its defaults.
  EXPECT_EQ(t.read("lp.args"), "-d\nOffice\n-t\nReport\n-n\n2\n-o\nsides=one-sided\n-o\nmedia=A4\n-o\nfit-to-page\n--\n/spool/a.pdf\n");

  // On a failing exit status the tool's error output becomes the message, trimmed of its outer
  // blanks and prefixed with "lp failed: ".
  t.tool("lp", "echo '  lp: The printer or class does not exist.  ' >&2; exit 1");
  auto refused = ps::submit(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "lp failed: lp: The printer or class does not exist.");
  // A zero exit status is not enough: without a request id in the output the submission is an
  // error.
  t.tool("lp", "echo queued");
  EXPECT_EQ(ps::submit(r).error(), "lp printed no request id");
}

TEST(PrintServiceTools, CapabilitiesThroughLpoptions) {
  StandInTools t;
  // The script checks that the printer's name arrives as the second argument. For another printer
  // it exits with 1, which must give default capabilities instead of an error.
  t.tool("lpoptions", "[ \"$2\" = Office ] || exit 1\n"
                      "echo 'PageSize/Media Size: Letter *A4'\necho 'Duplex/2-Sided: None *DuplexNoTumble'");
  EXPECT_EQ(ps::capabilities("Office"), (vpr::core::PrinterCaps{{Paper::Letter, Paper::A4}, true}));
  EXPECT_EQ(ps::capabilities("Back"), vpr::core::PrinterCaps{});
}

TEST(PrintServiceTools, WaitDoneFollowsTheJobToItsEnd) {
  StandInTools t;
  // The counter file is how the script remembers earlier calls. The first call finds no file,
  // takes 0, stores 1 and lists the job; the second reads 1, stores 2 and lists nothing.
  auto const count = (t.dir / "polls").string();
  // Listed as unfinished on the first query only.
  t.tool("lpstat", "n=$(cat " + count + " 2>/dev/null || echo 0); echo $((n+1)) > " + count +
                       "\n[ \"$n\" = 0 ] && echo 'Office-42 root 1024 Mon 28 Dec'\nexit 0");
  // The script receives the printer address as its second argument and the query file as its
  // third. It copies the file because wait_done removes the original before the test can look.
  t.tool("ipptool", "cp \"$3\" " + (t.dir / "query.seen").string() + "\necho \"$2\" > " +
                        (t.dir / "uri.seen").string() +
                        "\necho 'job-state,job-state-reasons'\necho 'completed,job-completed-successfully'");
  // A folder of its own, so that the emptiness checks see query files only and not the scripts and
  // records next to it.
  auto const temp = t.dir / "tmp";
  fs::create_directory(temp);
  auto done = ps::wait_done("Office", "Office-42", temp);
  EXPECT_TRUE(done);
  EXPECT_EQ(t.read("polls"), "2\n");
  EXPECT_EQ(t.read("query.seen"), ps::job_query_text(42));
  EXPECT_EQ(t.read("uri.seen"), "ipp://localhost/printers/Office\n");
  EXPECT_TRUE(fs::is_empty(temp));  // the query file is gone

  t.tool("ipptool", "echo 'job-state,job-state-reasons'; echo 'aborted,none'");
  EXPECT_EQ(ps::wait_done("Office", "Office-43", temp).error(),
            (vpr::PrintOutcomeError{Kind::Failed, "job-state aborted"}));
  t.tool("ipptool", "exit 1");
  EXPECT_EQ(ps::wait_done("Office", "Office-43", temp).error(),
            (vpr::PrintOutcomeError{Kind::Uncertain, "job state query failed (exit status: 1)"}));
  // The ipptool script still fails here, yet the error names the job id: the number is read before
  // the query is attempted.
  EXPECT_EQ(ps::wait_done("Office", "Office-x", temp).error(),
            (vpr::PrintOutcomeError{Kind::Uncertain, "unreadable job id Office-x"}));
  // If the list of active jobs cannot be had, the wait ends as Uncertain at once instead of taking
  // the job for finished.
  t.tool("lpstat", "exit 2");
  EXPECT_EQ(ps::wait_done("Office", "Office-43", temp).error(),
            (vpr::PrintOutcomeError{Kind::Uncertain, "active job query failed (exit status: 2)"}));
  // The failed waits must not leave query files behind either.
  EXPECT_TRUE(fs::is_empty(temp));
}
