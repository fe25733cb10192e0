// The program entry and the palette query phase.
//
// A run: build the index over the images listed in pics.txt, answer the
// image query named on the command line, then answer one palette query for
// every line of ./test_result/query.txt that holds a ':'. A query line is
// colour:percent items separated by ';', colours in hex (0xRRGGBB, the 0x
// optional), percents in decimal, e.g. 0000ff:40;0000c0:60.
//
// The query image is decoded before the index build, so that a name that
// is wrong shows at once; its descriptor is printed at the image query.
// --help, -h, --version and -V, as the first argument naming no file, print
// the usage or the version instead of a run.
//
// Exit status: 0 after a complete run, and after the usage or the version;
// 1 when the image list cannot be read, when the query image cannot be
// decoded (the run still completes) or when standard output could not be
// written; 2 without a query image argument.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <streambuf>
#include <string>
#include <vector>

#include "common/line_reader.h"
#include "common/reporter.h"
#include "common/text.h"
#include "decode/descriptor_pool.h"
#include "palette_index.h"
#include "utils.h"

using Hueloom::quoted;

namespace {

const char kImageListFile[] = "pics.txt";
const char kQueryFile[] = "./test_result/query.txt";

// The usage is part of the fixed output, a line of it a line here.
// clang-format off
const char kUsage[] =
    "usage: hueloom QUERY_IMAGE\n"
    "       hueloom --help | -h | --version | -V\n"
    "\n"
    "Indexes the images listed in pics.txt (one path per line), answers the\n"
    "query by example QUERY_IMAGE and every palette query in\n"
    "./test_result/query.txt (lines of colour:percent items such as\n"
    "0000ff:40;0000c0:60), and prints each query's candidates and their\n"
    "ranking by colour distance on standard output. Both files are read from\n"
    "the working directory; arguments after QUERY_IMAGE are ignored.\n"
    "\n"
    "For options, exact rankings over the whole collection, and TSV or JSON\n"
    "output, use hueloom-rank (hueloom-rank --help).\n";
// clang-format on

// std::cout's bytes, to standard output as they were, keeping the reason
// of the first write that fails: by the end of the run, when the stream
// is found bad, errno says nothing of it any more. Buffered, and written
// at every flush (std::endl, before each message and each fork), as
// stdio wrote them.
class StandardOutput final : public std::streambuf {
 public:
  StandardOutput() { setp(buffer_, buffer_ + sizeof buffer_); }
  ~StandardOutput() override { sync(); }

  // The errno of the first write that failed, or 0.
  int failure() const { return failure_; }

 protected:
  int overflow(int c) override {
    if (!drain()) return traits_type::eof();
    if (c != traits_type::eof()) {
      *pptr() = static_cast<char>(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* at = pbase();
    while (at < pptr()) {
      const ssize_t put = write(STDOUT_FILENO, at, static_cast<std::size_t>(pptr() - at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (failure_ == 0) failure_ = put < 0 ? errno : EIO;
        setp(buffer_, buffer_ + sizeof buffer_);
        return false;
      }
      at += put;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return true;
  }

  char buffer_[4096];
  int failure_ = 0;
};

// std::cout through a StandardOutput while it lives.
class StandardOutputScope {
 public:
  StandardOutputScope() : before_(std::cout.rdbuf(&output_)) {}
  ~StandardOutputScope() {
    std::cout.flush();
    std::cout.rdbuf(before_);
  }
  StandardOutputScope(const StandardOutputScope&) = delete;
  StandardOutputScope& operator=(const StandardOutputScope&) = delete;

  // Why standard output could not be written, as strerror says it.
  std::string failure() const {
    return std::strerror(output_.failure() != 0 ? output_.failure() : EIO);
  }

 private:
  StandardOutput output_;
  std::streambuf* before_;
};

// Blanks and a carriage return after a number are what editors and Windows
// line ends leave; they change nothing worth a word.
bool onlyBlanksFrom(const std::string& field, std::size_t from) {
  return field.find_first_not_of(" \t\r", from) == std::string::npos;
}

// "FIRST; SECOND; ...", or "" for none.
std::string joined(const std::vector<std::string>& reasons) {
  std::string text;
  for (const std::string& reason : reasons) text += (text.empty() ? "" : "; ") + reason;
  return text;
}

// What was not read of a field, as a clause of its warning.
std::string ignoredRest(const std::string& field, std::size_t end) {
  return quoted(field.substr(end)) + " after the number is ignored";
}

// The warning for a colour field that was not read as it is written, or "".
std::string colourWarning(const std::string& field, int colour) {
  std::size_t end = 0;
  const int64_t value = hex2int(field, &end);
  std::vector<std::string> reasons;
  const std::size_t first = field.find_first_not_of(" \t\n\v\f\r");
  if (first != std::string::npos && field[first] == '#') {
    reasons.push_back("#RRGGBB is the CSS form; this file's form is RRGGBB or 0xRRGGBB");
  } else if (end == 0) {
    reasons.push_back("no hex digits");
  } else {
    if (!onlyBlanksFrom(field, end)) reasons.push_back(ignoredRest(field, end));
    if (value < 0 || value > 0xffffff) reasons.push_back("outside 000000 to ffffff");
  }
  if (reasons.empty()) return std::string();
  char hex[16];
  std::snprintf(hex, sizeof hex, "%06x", static_cast<unsigned>(colour));
  return "colour " + quoted(field) + " read as " + std::to_string(colour) + " (" + hex +
         "): " + joined(reasons);
}

// The warning for a percent field that was not read as it is written, or
// one outside 0 to 100; "" for neither.
std::string percentWarning(const std::string& field, int percent) {
  std::size_t end = 0;
  myhex2int(field, &end);
  std::vector<std::string> reasons;
  if (end == 0) {
    reasons.push_back("no decimal digits");
  } else {
    if (!onlyBlanksFrom(field, end)) reasons.push_back(ignoredRest(field, end));
    if (percent < 0 || percent > 100) reasons.push_back("outside 0 to 100");
  }
  if (reasons.empty()) return std::string();
  return "percent " + quoted(field) + " read as " + std::to_string(percent) + ": " +
         joined(reasons);
}

enum class Request { kRun, kHelp, kVersion };

// What the first argument asks for. --help and the like ask for help or the
// version only when they name no file: a file of that name is a query
// image, as it always was.
Request request(const std::string& argument) {
  Request asked = Request::kRun;
  if (argument == "--help" || argument == "-h") asked = Request::kHelp;
  if (argument == "--version" || argument == "-V") asked = Request::kVersion;
  struct stat info;
  if (asked != Request::kRun && lstat(argument.c_str(), &info) == 0) asked = Request::kRun;
  return asked;
}

}  // namespace

// The query palette of one query line's items: colour (the low 32 bits of
// the hex value) to percent, ascending by colour; a colour given twice keeps
// the later percent. Echoes every accepted item as "rgb,percent:C,P". An
// item that is not exactly colour:percent is skipped; unless it is empty
// (from ";;" or a ';' at either end) it gets a warning on standard error
// naming lineNumber, the item's line in the query file, reported to
// reporter. So does a field of
// an accepted item that was not read to its end (trailing blanks and a
// carriage return aside), that has no digits, or whose value lies outside
// 000000 to ffffff (a colour) or 0 to 100 (a percent); the value read is
// kept all the same.
std::map<int, int> getPalette(const std::vector<std::string>& v, unsigned long long lineNumber,
                              Hueloom::Reporter& reporter) {
  std::map<int, int> palette;
  std::vector<std::string> fields;
  const std::string where = "query line " + std::to_string(lineNumber) + ": ";
  for (const std::string& item : v) {
    fields.clear();
    split(item, ':', fields);
    if (fields.size() != 2) {
      if (!item.empty())
        reporter.warning(where + "skipping item " + quoted(item) + ", which is not colour:percent");
      continue;
    }
    const int colour = static_cast<int32_t>(static_cast<uint32_t>(hex2int(fields[0])));
    const int percent = myhex2int(fields[1]);
    std::cout << "rgb,percent:" << colour << "," << percent << std::endl;
    for (const std::string& warning :
         {colourWarning(fields[0], colour), percentWarning(fields[1], percent)})
      if (!warning.empty()) reporter.warning(where + warning);
    palette[colour] = percent;
  }
  return palette;
}

// Runs one palette query per query line of the query file, in file order.
// A missing file runs none and prints nothing; one that exists but cannot
// be read (a directory, no permission, a read error part way) gets a
// warning naming it and the cause, after the queries of the lines read.
// Warnings go to reporter.
void runPaletteQueries(const Hueloom::PaletteIndex& index, const std::string& queryFile,
                       Hueloom::Reporter& reporter) {
  Hueloom::LineReader in(queryFile);
  std::string line, error;
  std::vector<std::string> items;
  unsigned long long lineNumber = 0;
  while (in.next(&line, &error)) {
    ++lineNumber;
    if (line.find(':') == std::string::npos) continue;
    std::cout << "query palette is: " << line << std::endl;
    items.clear();
    split(line, ';', items);
    std::map<int, int> q = getPalette(items, lineNumber, reporter);
    std::cout << "query palette:" << std::endl;
    for (const auto& entry : q) std::cout << entry.first << ":" << entry.second << ";" << std::endl;
    // A line without one valid item has nothing to search for.
    if (!q.empty()) index.search(q);
  }
  if (error.empty() || in.missing()) return;
  std::string warning = "cannot read query file " + quoted(queryFile);
  if (lineNumber > 0) warning += " past line " + std::to_string(lineNumber);
  reporter.warning(warning + ": " + error);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  const StandardOutputScope output;
  const std::string queryImage = argv[1];
  switch (request(queryImage)) {
    case Request::kHelp:
      std::cout << kUsage << std::flush;
      return std::cout ? 0 : 1;
    case Request::kVersion:
      std::cout << "hueloom " HUELOOM_VERSION << std::endl;
      return std::cout ? 0 : 1;
    case Request::kRun:
      break;
  }

  Hueloom::Reporter& reporter = Hueloom::standardError();
  Hueloom::PaletteIndex index(reporter);
  std::string why;
  if (!index.loadPics(kImageListFile, &why)) {
    std::cout << "error reading file list file" << std::endl;
    reporter.error("cannot read image list " + quoted(kImageListFile) + ": " + why);
    return 1;
  }
  // Decoded before the build, so that a mistyped name is reported at once,
  // not after the whole collection; searched where it always was.
  const std::vector<Hueloom::ImageDescriptor> query =
      Hueloom::describeImages({queryImage}, Hueloom::DecodeOptions(), reporter);
  index.buildIndex();
  index.printDescriptors();
  std::cout << "image search image" << std::endl;
  index.searchImage(query[0].values);
  std::cout << "hist search" << std::endl;
  runPaletteQueries(index, kQueryFile, reporter);

  std::cout.flush();
  if (!std::cout) {
    std::cerr << "error: could not write standard output: " << output.failure() << std::endl;
    return 1;
  }
  return query[0].decoded ? 0 : 1;
}
