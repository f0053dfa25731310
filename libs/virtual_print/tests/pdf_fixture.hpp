#pragma once
// Small PDFs written by hand for the tests: a catalogue, a page tree and its
// pages, with a correct cross-reference table.

#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace pdf_fixture {

using Bytes = std::vector<std::uint8_t>;

// A PDF with a correct cross-reference table from its objects' bodies
// (object i + 1 is objects[i]); `padding` bytes of a comment come first.
inline Bytes make_pdf(std::vector<std::string> const& objects, std::size_t padding = 0) {
  std::string out = "%PDF-1.4\n";
  if (padding > 0) {
    out += '%';
    out.append(padding, ' ');
    out += '\n';
  }
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t const xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return Bytes(out.begin(), out.end());
}

// Catalog, page tree with `pages` pages; the page tree carries `tree_extra`
// and every page `page_extra`.
inline Bytes pages_pdf(int pages, std::string const& page_extra, std::string const& tree_extra = "",
                std::size_t padding = 0) {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    kids += std::to_string(i + 3) + " 0 R ";
    objs.push_back("<< /Type /Page /Parent 2 0 R " + page_extra + " >>");
  }
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " " + tree_extra + " >>";
  return make_pdf(objs, padding);
}

}  // namespace pdf_fixture
