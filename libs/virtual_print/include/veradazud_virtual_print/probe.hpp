#pragma once
// The print-file probe. An uploaded print file is untrusted PDF, so the
// server never parses it in its own process: it starts a second copy of its
// own executable under a CPU, address-space and core-file budget set by the
// shell, feeds it the file on standard input and reads back two lines, the
// page count and the size of the first page. The child side (switch check,
// reading, measuring) needs nothing but the PDF reader and the C++ library,
// so that it can run before the application sets anything up.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veradazud_virtual_print::probe {

inline constexpr char PROBE_SWITCH[] = "--veradazud-vprint-probe";
inline constexpr char RENDER_SWITCH[] = "--veradazud-vprint-render";

inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_NOT_PDF = 1;
inline constexpr int STATUS_INPUT = 2;
inline constexpr int STATUS_RENDER = 4;
inline constexpr int STATUS_NO_BUDGET = 97;

inline constexpr std::uint64_t CPU_SECONDS = 15;
inline constexpr std::uint64_t ADDRESS_SPACE_KIB = 786'432;  // 768 MiB
inline constexpr std::chrono::milliseconds WALL_TIMEOUT{20'000};
inline constexpr std::size_t INPUT_CAP = 104'857'600;
inline constexpr std::size_t OUTPUT_CAP = 4096;

struct PdfAnalysis {
  std::uint32_t pages = 0;
  // Width and height of the first page in points as displayed (swapped for
  // a quarter turn); both above 0 when present.
  std::optional<std::pair<double, double>> page_size;
  bool operator==(PdfAnalysis const&) const = default;
};

// ---- the child ----

// The first call of the process: with the probe switch as the first
// argument the process becomes the probe and exits with its status; with
// the render switch it exits with status 4; otherwise it returns.
void run_if_requested(int argc, char** argv);
// Reads standard input (at most 100 MiB), measures it and prints the answer.
int probe_main();
std::optional<PdfAnalysis> analyze_bytes(std::span<std::uint8_t const> pdf);
// The two answer lines of an analysis.
std::string answer_text(PdfAnalysis const& a);

// ---- the server ----

// "/bin/sh", "-c", the budget script ending in exec "$0" and the probe
// switch, then the executable's path as the shell's $0.
std::vector<std::string> budgeted_command(std::string const& executable);
// Whether the host's shell applies the budget; asked once per process.
bool limits_supported();

// How one run of a child went.
struct ChildRun {
  bool started = false;
  int start_error = 0;  // errno of a failed start
  bool timed_out = false;
  std::optional<int> exit_status;  // on a normal exit
  int signal = 0;                  // when killed by a signal
  std::string output;              // the first `output_cap` bytes of standard output
  std::string error_output;        // the same of standard error, when kept
};
struct ChildOptions {
  // The probe's child: an absolute program path, an empty environment,
  // standard error discarded, 4096 bytes of output. The print tools: found
  // through the search path with the server's environment, both outputs kept.
  bool search_path = false;
  bool inherit_environment = false;
  bool keep_error_output = false;
  std::size_t output_cap = OUTPUT_CAP;
};
// Runs `argv` with `input` on standard input; kills it when `timeout`
// passes first. Blocking: the caller runs it on a blocking pool.
ChildRun run_child(std::vector<std::string> const& argv, std::span<std::uint8_t const> input,
                   std::chrono::milliseconds timeout, ChildOptions const& options = {});
// The analysis of a spool file by a probe child of `executable` (the running
// program when empty); nothing on any failure. Blocking.
std::optional<PdfAnalysis> analyze(std::string const& path, std::string const& executable = {});
// Reads a child's answer.
std::optional<PdfAnalysis> parse(std::string_view output);
// The absolute path of the running executable, empty when unknown.
std::string self_executable();

}  // namespace veradazud_virtual_print::probe
