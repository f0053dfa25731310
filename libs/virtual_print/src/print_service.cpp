/*
 * Builds the command lines for the print tools, runs them and turns their text output into
 * results. `submit` hands a file to `lp` and returns the request id that `wait_done` later needs,
 * while `capabilities` stands apart and asks `lpoptions` what a printer can do. `wait_done` polls
 * `lpstat` until the request is gone from the list, then has `ipptool` fetch the job's final state
 * and passes the answer through the CSV reader and the state check. The parsers work on plain text
 * and start no process, and the code keeps no state between calls. Where the end of a job cannot
 * be learned, the result is Uncertain rather than Failed.
 */
#include "veradazud_virtual_print/print_service.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <thread>

#include "veradazud_types/uuid.hpp"
#include "veradazud_virtual_print/probe.hpp"

namespace veradazud_virtual_print::print_service {

namespace {

constexpr std::string_view SPACE = " \t\r\n\f\v";

// The result is a view into `s`, so the text must outlive it. Input of nothing but whitespace
// returns early, because `substr` would throw on the npos start.
std::string_view trim(std::string_view s) {
  auto const b = s.find_first_not_of(SPACE);
  if (b == std::string_view::npos) return {};
  auto const e = s.find_last_not_of(SPACE);
  return s.substr(b, e - b + 1);
}

// Runs of whitespace count as one separator, so no word is ever empty. The words are views into
// `s`.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    i = s.find_first_not_of(SPACE, i);
    if (i == std::string_view::npos) break;
    auto const e = s.find_first_of(SPACE, i);
    out.push_back(s.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i));
    if (e == std::string_view::npos) break;
    i = e;
  }
  return out;
}

// Blank lines inside the text are kept, but a final newline adds no empty last line: "a\r\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto const nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text = text.substr(nl + 1);
  }
  return out;
}

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The number after the last "-" and where that dash is.
std::optional<std::pair<std::size_t, std::uint32_t>> dash_number(std::string_view id) {
  // The last dash is the one that counts, since a printer name may contain dashes itself:
  // "front-desk-42" gives position 10 and number 42.
  auto const dash = id.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto digits = id.substr(dash + 1);
  // `from_chars` accepts no leading plus, so one is taken off first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole tail must be a number that fits 32 bits; "12x" and "4294967296" are both refused.
  if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return std::pair{dash, n};
}

PrintOutcomeError uncertain(std::string text) { return {PrintOutcomeError::Kind::Uncertain, std::move(text)}; }

}  // namespace

std::vector<std::string> lp_arguments(PrintRequest const& r) {
  // Each option and its value are separate arguments, so spaces in a title need no quoting. Zero
  // copies are sent as one.
  std::vector<std::string> a = {"-d", r.printer, "-t", r.title, "-n", std::to_string(r.copies == 0 ? 1 : r.copies)};
  // Only the grey case is forced; a colour job passes no ColorModel and leaves the choice to the
  // printer's settings.
  if (!r.color) a.insert(a.end(), {"-o", "ColorModel=Gray"});
  switch (r.duplex) {
    case core::Duplex::Simplex: a.insert(a.end(), {"-o", "sides=one-sided"}); break;
    case core::Duplex::LongEdge: a.insert(a.end(), {"-o", "sides=two-sided-long-edge"}); break;
    case core::Duplex::ShortEdge: a.insert(a.end(), {"-o", "sides=two-sided-short-edge"}); break;
  }
  // `Other` names no concrete size, so no media option is passed for it.
  if (r.paper != core::Paper::Other) a.insert(a.end(), {"-o", "media=" + std::string(core::paper_name(r.paper))});
  a.insert(a.end(), {"-o", "fit-to-page"});
  if (r.landscape) a.insert(a.end(), {"-o", "landscape"});
  // After "--" a path that starts with a dash is still taken as a file and not as an option.
  a.insert(a.end(), {"--", r.path.string()});
  return a;
}

// "request id is Office-17 (1 file(s))" gives "Office-17". The text is cut at a second marker, so
// the word comes from the first one or not at all.
std::optional<std::string> parse_lp_request_id(std::string_view text) {
  constexpr std::string_view MARK = "request id is ";
  auto const at = text.find(MARK);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + MARK.size());
  rest = rest.substr(0, rest.find(MARK));
  auto const w = words(rest);
  if (w.empty()) return std::nullopt;
  return std::string(w.front());
}

// Reads lines such as "PageSize/Media Size: *A4 Letter": the keyword before the slash selects the
// option, and the words after the colon are its choices. Lines without a colon are skipped.
core::PrinterCaps parse_lpoptions(std::string_view text) {
  core::PrinterCaps caps;
  // The defaults are cleared first, so that what remains comes from the printer's own list.
  caps.papers.clear();
  caps.duplex = false;
  for (auto line : lines(text)) {
    auto const colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto key = line.substr(0, colon);
    key = trim(key.substr(0, key.find('/')));
    std::vector<std::string_view> values;
    // `lpoptions` puts a star before the current choice; it is stripped so that "*A4" compares
    // equal to "A4".
    for (auto v : words(line.substr(colon + 1))) {
      while (!v.empty() && v.front() == '*') v.remove_prefix(1);
      values.push_back(v);
    }
    auto const k = lower(key);
    if (k == "pagesize") {
      for (auto v : values) {
        auto const name = lower(v);
        std::optional<core::Paper> p;
        if (name == "a4") p = core::Paper::A4;
        else if (name == "a3") p = core::Paper::A3;
        else if (name == "a5") p = core::Paper::A5;
        else if (name == "letter") p = core::Paper::Letter;
        else if (name == "legal") p = core::Paper::Legal;
        // Sizes outside the five known ones are ignored, and a repeated size is added once.
        if (p && std::find(caps.papers.begin(), caps.papers.end(), *p) == caps.papers.end()) caps.papers.push_back(*p);
      }
    } else if (k == "duplex") {
      // A choice such as "DuplexNoTumble" turns this on; "None" alone leaves it off. Unlike the
      // keyword, the choice is compared with its case.
      caps.duplex = std::any_of(values.begin(), values.end(), [](std::string_view v) { return v.starts_with("Duplex"); });
    }
  }
  // Callers get at least one paper, even from empty or unreadable output.
  if (caps.papers.empty()) caps.papers.push_back(core::Paper::A4);
  return caps;
}

std::optional<std::string> printer_of(std::string_view request_id) {
  // An id that starts with its only dash, such as "-5", has no printer name, though
  // `cups_job_number` still reads 5 from it.
  auto n = dash_number(request_id);
  if (!n || n->first == 0) return std::nullopt;
  return std::string(request_id.substr(0, n->first));
}

std::optional<std::uint32_t> cups_job_number(std::string_view request_id) {
  auto n = dash_number(request_id);
  if (!n) return std::nullopt;
  return n->second;
}

// Quotes switch comma splitting off and on and are not kept: `9,"a,b"` gives "9" and "a,b". An
// empty line gives one empty field.
std::vector<std::string> csv_fields(std::string_view line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// Takes the first two lines that are not blank as header and values, and finds columns by name, so
// their order does not matter. A row too short for the state column leaves `state` empty, which
// `cups_terminal_state` reports as Uncertain.
Result<CupsJobState, PrintOutcomeError> cups_csv_state(std::string_view text) {
  std::vector<std::string_view> rows;
  for (auto line : lines(text)) {
    auto t = trim(line);
    if (!t.empty()) rows.push_back(t);
    if (rows.size() == 2) break;
  }
  if (rows.size() < 2) return uncertain("job state query gave no answer");
  auto header = csv_fields(rows[0]);
  for (auto& h : header) h = std::string(trim(h));
  auto const values = csv_fields(rows[1]);
  auto column = [&](std::string_view name) -> std::optional<std::size_t> {
    auto it = std::find(header.begin(), header.end(), name);
    if (it == header.end()) return std::nullopt;
    return static_cast<std::size_t>(it - header.begin());
  };
  auto const state_col = column("job-state");
  if (!state_col) return uncertain("job state query gave no answer");
  CupsJobState out;
  if (*state_col < values.size()) out.state = std::string(trim(values[*state_col]));
  if (auto const reasons_col = column("job-state-reasons")) {
    // From here on the list exists even if it stays empty; `cups_terminal_state` treats an empty
    // list differently from a missing column.
    out.reasons.emplace();
    if (*reasons_col < values.size()) {
      std::string_view rest = values[*reasons_col];
      while (true) {
        auto const comma = rest.find(',');
        auto item = trim(rest.substr(0, comma));
        if (!item.empty()) out.reasons->emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
      }
    }
  }
  return out;
}

// Accepts the IPP state as number or keyword. Completed counts as printed only when the reasons
// are known and none of them speaks of trouble: "job-completed-successfully" passes,
// "job-completed-with-errors" is Failed.
std::optional<PrintOutcomeError> cups_terminal_state(CupsJobState const& s) {
  auto const state = trim(s.state);
  if (state.empty()) return uncertain("printer reported no job-state");
  if (state == "7" || state == "canceled") return PrintOutcomeError{PrintOutcomeError::Kind::Cancelled, "job-state canceled"};
  if (state == "8" || state == "aborted") return PrintOutcomeError{PrintOutcomeError::Kind::Failed, "job-state aborted"};
  if (state == "9" || state == "completed") {
    if (!s.reasons) return uncertain("printer reported no job-state-reasons");
    for (auto const& r : *s.reasons)
      if (r.find("error") != std::string::npos || r.find("aborted") != std::string::npos ||
          r.find("canceled") != std::string::npos)
        return PrintOutcomeError{PrintOutcomeError::Kind::Failed, "job-state completed, reason " + r};
    return std::nullopt;
  }
  return uncertain("job-state " + std::string(state) + " is not terminal");
}

// `ipptool` fills in $uri from the address on its command line. The DISPLAY lines decide the CSV
// columns, so their names must match those looked up in `cups_csv_state`.
std::string job_query_text(std::uint32_t job_number) {
  return "{\n"
         "  OPERATION Get-Job-Attributes\n"
         "  GROUP operation-attributes-tag\n"
         "  ATTR charset attributes-charset utf-8\n"
         "  ATTR naturalLanguage attributes-natural-language en\n"
         "  ATTR uri printer-uri $uri\n"
         "  ATTR integer job-id " +
         std::to_string(job_number) +
         "\n"
         "  ATTR keyword requested-attributes job-state,job-state-reasons\n"
         "  STATUS successful-ok\n"
         "  DISPLAY job-state\n"
         "  DISPLAY job-state-reasons\n"
         "}\n";
}

std::string printer_uri(std::string_view printer) { return "ipp://localhost/printers/" + std::string(printer); }

namespace {

probe::ChildRun run_tool(std::vector<std::string> argv) {
  probe::ChildOptions opts;
  opts.search_path = true;
  opts.inherit_environment = true;
  opts.keep_error_output = true;
  // 1 MiB, because a list of options or unfinished jobs can outgrow the probe's 4096 bytes.
  opts.output_cap = 1 << 20;
  return probe::run_child(argv, {}, TOOL_TIMEOUT, opts);
}

std::string start_error(probe::ChildRun const& run) {
  return run.timed_out ? std::string("timed out") : std::string(std::strerror(run.start_error));
}

// The timeout is tested before the signal, since a child that ran too long is killed and has no
// exit status.
std::string exit_text(probe::ChildRun const& run) {
  if (run.exit_status) return "exit status: " + std::to_string(*run.exit_status);
  if (run.timed_out) return "timed out";
  return "signal: " + std::to_string(run.signal);
}

}  // namespace

Result<std::string> submit(PrintRequest const& request) {
  auto argv = lp_arguments(request);
  argv.insert(argv.begin(), "lp");
  auto const run = run_tool(std::move(argv));
  if (!run.started) return {veradazud_types::in_error, start_error(run)};
  if (!run.exit_status || *run.exit_status != 0)
    return {veradazud_types::in_error, "lp failed: " + std::string(trim(run.error_output))};
  auto id = parse_lp_request_id(run.output);
  if (!id) return {veradazud_types::in_error, "lp printed no request id"};
  // The id and the error text are both strings, so the tag states which side of the result is
  // meant.
  return {boost::system::in_place_value, *id};
}

core::PrinterCaps capabilities(std::string const& printer) {
  auto const run = run_tool({"lpoptions", "-p", printer, "-l"});
  // A missing exit status means a timeout or a signal and counts as failure too.
  if (!run.started || !run.exit_status || *run.exit_status != 0) return core::PrinterCaps{};
  return parse_lpoptions(run.output);
}

Result<void, PrintOutcomeError> wait_done(std::string const& printer, std::string const& request_id,
                                          std::filesystem::path const& temp_dir) {
  // The loop sets no overall limit: it ends when the request is no longer listed or when `lpstat`
  // fails, and it blocks its thread between polls.
  while (true) {
    auto const run = run_tool({"lpstat", "-W", "not-completed", "-o", printer});
    if (!run.started) return uncertain("lpstat did not run: " + start_error(run));
    if (!run.exit_status || *run.exit_status != 0) return uncertain("active job query failed (" + exit_text(run) + ")");
    bool active = false;
    for (auto line : lines(run.output)) {
      auto const w = words(line);
      // The whole first word must match, so "Office-1" is not mistaken for "Office-17".
      if (!w.empty() && w.front() == request_id) active = true;
    }
    if (!active) break;
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  auto const number = cups_job_number(request_id);
  if (!number) return uncertain("unreadable job id " + request_id);
  // The random name keeps waits that run at the same time from sharing a query file.
  auto const query = temp_dir / ("veradazud-vprint-" + veradazud_types::new_uuid_v4() + ".test");
  {
    std::ofstream out(query, std::ios::binary | std::ios::trunc);
    out << job_query_text(*number);
    // Closing before the check flushes the data, so a write error such as a full disk shows in the
    // stream state.
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(query, ec);
      return uncertain("job query not prepared: " + std::string(std::strerror(errno)));
    }
  }
  auto const run = run_tool({"ipptool", "-c", printer_uri(printer), query.string()});
  std::error_code ec;
  // Removed before the run is judged, so the returns below leave no query file behind; a failed
  // removal does not change the outcome.
  std::filesystem::remove(query, ec);
  if (!run.started) return uncertain("ipptool did not run: " + start_error(run));
  if (!run.exit_status || *run.exit_status != 0) return uncertain("job state query failed (" + exit_text(run) + ")");
  auto state = cups_csv_state(run.output);
  if (!state) return state.error();
  if (auto failed = cups_terminal_state(*state)) return *failed;
  return {};
}

}  // namespace veradazud_virtual_print::print_service
