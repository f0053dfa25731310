// The probe child: it reads an untrusted PDF from standard input and prints
// its page count and first page size. It runs inside the shell's budget and
// touches nothing of the application: no logging, settings or database.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "veradazud_virtual_print/probe.hpp"

namespace veradazud_virtual_print::probe {

namespace {

// A first page's box is looked for in the page and at most 31 ancestors.
constexpr int MAX_DICTIONARIES = 32;

// Numbers of a direct MediaBox array, each at 32-bit float precision.
std::vector<double> box_numbers(QPDFObjectHandle box) {
  std::vector<double> out;
  int const n = box.getArrayNItems();
  for (int i = 0; i < n; ++i) {
    auto item = box.getArrayItem(i);
    if (item.isIndirect()) continue;
    if (item.isInteger()) {
      out.push_back(static_cast<double>(static_cast<float>(item.getIntValue())));
    } else if (item.isReal()) {
      out.push_back(static_cast<double>(static_cast<float>(item.getNumericValue())));
    }
  }
  return out;
}

std::optional<std::pair<double, double>> first_page_size(QPDFObjectHandle page) {
  QPDFObjectHandle cur = page;
  for (int visited = 0; visited < MAX_DICTIONARIES; ++visited) {
    if (!cur.isDictionary()) return std::nullopt;
    if (cur.hasKey("/MediaBox")) {
      auto box = cur.getKey("/MediaBox");
      if (!box.isIndirect() && box.isArray()) {
        auto const v = box_numbers(box);
        if (v.size() == 4) {
          double w = std::abs(v[2] - v[0]);
          double h = std::abs(v[3] - v[1]);
          // The rotation of the dictionary that gave the box.
          auto rotate = cur.getKey("/Rotate");
          if (!rotate.isIndirect() && rotate.isInteger()) {
            long long r = rotate.getIntValue() % 180;
            if (r < 0) r += 180;
            if (r == 90) std::swap(w, h);
          }
          return std::pair{w, h};
        }
      }
    }
    auto parent = cur.getKey("/Parent");
    if (!parent.isIndirect()) return std::nullopt;
    cur = parent;
  }
  return std::nullopt;
}

// Shortest text that reads back as the same double, never with an exponent.
std::string number_text(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc{}) return "0";
  return std::string(buf, r.ptr);
}

}  // namespace

std::optional<PdfAnalysis> analyze_bytes(std::span<std::uint8_t const> pdf) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("print job", reinterpret_cast<char const*>(pdf.data()), pdf.size());
    auto const& pages = q.getAllPages();
    if (pages.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    PdfAnalysis a;
    a.pages = static_cast<std::uint32_t>(pages.size());
    if (pages.empty()) return a;
    auto size = first_page_size(pages.front());
    if (size && size->first > 0 && size->second > 0) a.page_size = size;
    return a;
  } catch (std::exception const&) {
    return std::nullopt;
  }
}

std::string answer_text(PdfAnalysis const& a) {
  std::string out = "pages=" + std::to_string(a.pages) + "\nbox=";
  if (a.page_size) {
    out += number_text(a.page_size->first) + " " + number_text(a.page_size->second);
  } else {
    out += "0 0";
  }
  out += "\n";
  return out;
}

int probe_main() {
  std::vector<std::uint8_t> input;
  std::size_t const cap = INPUT_CAP + 1;
  std::vector<std::uint8_t> buf(1 << 16);
  while (input.size() < cap) {
    std::size_t const want = std::min(buf.size(), cap - input.size());
    ssize_t const n = ::read(STDIN_FILENO, buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return STATUS_INPUT;
    }
    if (n == 0) break;
    input.insert(input.end(), buf.begin(), buf.begin() + n);
  }
  if (input.size() > INPUT_CAP) return STATUS_INPUT;
  auto a = analyze_bytes(input);
  if (!a) return STATUS_NOT_PDF;
  auto const text = answer_text(*a);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return STATUS_INPUT;
  return STATUS_OK;
}

void run_if_requested(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) return;
  if (std::strcmp(argv[1], PROBE_SWITCH) == 0) {
    int const status = probe_main();
    std::fflush(stdout);
    std::_Exit(status);
  }
  if (std::strcmp(argv[1], RENDER_SWITCH) == 0) std::_Exit(STATUS_RENDER);
}

}  // namespace veradazud_virtual_print::probe
