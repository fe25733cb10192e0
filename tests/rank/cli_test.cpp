// Whole runs of the installed hueloom-rank (cmake --install into a prefix
// in the build tree, a CTest fixture): exit statuses and messages, the
// formats against each other and the distances against hueloom's.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace {

using testing_support::pixelsImage;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeImage;

const std::string kPrefix = HUELOOM_TEST_PREFIX;
const std::string kRank = kPrefix + "/bin/hueloom-rank";
const std::string kHueloom = kPrefix + "/bin/hueloom";

const char kUsageLines[] =
    "usage: hueloom-rank [OPTIONS] [QUERY_IMAGE...]\n"
    "Try 'hueloom-rank --help' for more information.\n";

RunResult run(const std::string& program, const std::string& dir,
              const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  testing_support::ChildProcess::Options options;
  options.input = input;
  return testing_support::ChildProcess(dir, argv, options).wait();
}

RunResult rank(const std::string& dir, const std::vector<std::string>& args,
               const std::string& input = "") {
  return run(kRank, dir, args, input);
}

// What "-p ff0000:50 -k 1" shows over the collection below: red.png (70%
// #f01010, 30% #501010) has the half asked for, and its other half moves
// onto the palette's other colours: 20 of bright red at the cap, 30, and 30
// of dark red at 30 less its distance from red, 21.485.
const char kHalfRed[] = "query 1: palette ff0000:50\n1  8.55447  red.png\n";

// A small collection: colours in a few bins, a copy of one image (equal
// distances), a picture of 200 colours whose shares all truncate to 0 (an
// infinite distance), a file that is no image, and a query image.
class RankRun : public testing::Test {
 protected:
  void SetUp() override {
    using P = std::vector<std::pair<cv::Vec3b, int>>;
    writeImage(dir_.file("red.png"), pixelsImage(10, 10, P{{{0, 0, 255}, 70}, {{0, 0, 90}, 30}}));
    writeImage(dir_.file("blue.png"), pixelsImage(10, 10, P{{{255, 0, 0}, 60}, {{200, 0, 0}, 40}}));
    writeImage(dir_.file("grey.png"), pixelsImage(10, 10, P{{{128, 128, 128}, 100}}));
    writeImage(dir_.file("sky.png"),
               pixelsImage(10, 10, P{{{250, 200, 130}, 55}, {{255, 255, 255}, 45}}));
    writeImage(dir_.file("copy of red.png"),
               pixelsImage(10, 10, P{{{0, 0, 255}, 70}, {{0, 0, 90}, 30}}));
    P many;
    for (int k = 0; k < 200; ++k)
      many.push_back(
          {cv::Vec3b(static_cast<uchar>(32 * (k % 8)), static_cast<uchar>(32 * (k / 8 % 8)),
                     static_cast<uchar>(32 * (k / 64))),
           1});
    writeImage(dir_.file("confetti.png"), pixelsImage(10, 20, many));
    writeFile(dir_.file("broken.png"), "not an image");
    writeImage(dir_.file("query.png"),
               pixelsImage(10, 10, P{{{0, 0, 250}, 65}, {{0, 0, 100}, 35}}));
    writeFile(dir_.file("pics.txt"),
              "red.png\nblue.png\ngrey.png\nbroken.png\nsky.png\ncopy of red.png\nconfetti.png\n");
    writeFile(dir_.file("test_result/query.txt"),
              "0000ff:40;0000c0:60\n# hueloom skips lines without a colon\nff0000:100\n"
              "808080:50;ffffff:50\n");
  }
  std::string path() const { return dir_.path(); }
  TempDir dir_;
};

TEST_F(RankRun, TextRanksEveryDecodedImageWithTiesByListPosition) {
  const RunResult r = rank(path(), {"query.png", "-p", "ffffff:100", "-k", "0", "--all-copies"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "warning: cannot decode image \"broken.png\": it is text, not an image; "
            "it is left out of the ranking\n");
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "query 1: image query.png");
  std::vector<std::string> paths;
  while (std::getline(in, line) && !line.empty())
    paths.push_back(line.substr(line.rfind("  ") + 2));
  EXPECT_EQ(paths, (std::vector<std::string>{"red.png", "copy of red.png", "grey.png", "blue.png",
                                             "sky.png", "confetti.png"}));
  EXPECT_NE(r.out.find("\n6      inf  confetti.png\n"), std::string::npos) << r.out;
  std::getline(in, line);
  EXPECT_EQ(line, "query 2: palette ffffff:100");
}

// Many queries in one run give the same bytes on one thread (-j 1) as on
// many, under both distances.
TEST_F(RankRun, OneThreadAndManyGiveTheSameBytes) {
  for (const char* distance : {"perceptual", "rgb"}) {
    std::vector<std::string> args{"query.png", "-p", "ffffff:100", "-p",         "ff0000:50", "-p",
                                  "0000ff:30", "-p", "808080:60",  "-p",         "00ff00:10", "-k",
                                  "3",         "-f", "tsv",        "--distance", distance};
    args.insert(args.end(), {"-j", "1"});
    const RunResult one = rank(path(), args);
    args.back() = "8";
    const RunResult many = rank(path(), args);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, many.out) << distance;
    EXPECT_EQ(one.err, many.err) << distance;
  }
}

// The text, TSV and JSON of one run, read back, say the same; under
// --distance rgb every distance is the one hueloom prints for that query
// and image.
TEST_F(RankRun, FormatsAgreeAndDistancesAreHueloomsOwn) {
  const std::vector<std::string> args{"query.png", "-q", "test_result/query.txt", "-k", "0",
                                      "-d",        "rgb"};
  std::map<std::string, RunResult> runs;
  for (const char* format : {"text", "tsv", "json"}) {
    std::vector<std::string> a = args;
    a.insert(a.end(), {"-f", format, "--all-copies"});
    runs[format] = rank(path(), a);
    ASSERT_EQ(runs[format].status, 0) << format << runs[format].err;
  }
  // (query, path) -> distance text, from each format
  std::map<std::pair<int, std::string>, std::string> fromText, fromTsv, fromJson;
  {
    std::istringstream in(runs["text"].out);
    int query = 0;
    const std::regex heading("query (\\d+): (image|palette) .*");
    const std::regex result(" *\\d+  +(\\S+)  (.*)");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_match(line, m, heading)) {
        query = std::stoi(m[1]);
      } else if (std::regex_match(line, m, result)) {
        fromText[{query, m[2]}] = m[1];
      } else {
        EXPECT_EQ(line, "");
      }
    }
  }
  {
    std::istringstream in(runs["tsv"].out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "query\trank\tdistance\tpath");
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, '\t');) f.push_back(field);
      ASSERT_EQ(f.size(), 4u);
      fromTsv[{std::stoi(f[0]), f[3]}] = f[2];
    }
  }
  {
    std::istringstream in(runs["json"].out);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
      const auto j = nlohmann::json::parse(line);
      EXPECT_EQ(j["query"], lines + 1);
      EXPECT_EQ(j["kind"], lines == 0 ? "image" : "palette");
      int rank = 0;
      for (const auto& res : j["results"]) {
        EXPECT_EQ(res["rank"], ++rank);
        fromJson[{j["query"].get<int>(), res["path"].get<std::string>()}] =
            res["distance"].is_null() ? "inf" : res["distance"].dump();
      }
    }
    EXPECT_EQ(lines, 4);
  }
  ASSERT_EQ(fromTsv.size(), 4u * 6u);
  ASSERT_EQ(fromText.size(), fromTsv.size());
  ASSERT_EQ(fromJson.size(), fromTsv.size());
  for (const auto& [key, tsv] : fromTsv) {
    EXPECT_EQ(fromJson[key], tsv);
    char g[32];
    std::snprintf(g, sizeof g, "%g", static_cast<double>(std::strtof(tsv.c_str(), nullptr)));
    EXPECT_EQ(fromText[key], g);
  }

  // hueloom prints every candidate with its distance; those it finds must
  // carry the same numbers here.
  const RunResult h = run(kHueloom, path(), {"query.png"});
  ASSERT_EQ(h.status, 0) << h.err;
  std::istringstream in(h.out);
  int query = 0;
  bool candidates = false;
  int compared = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == "candidate images are: ") {
      ++query;
      candidates = true;
    } else if (line == "similar images are: ") {
      candidates = false;
    } else if (candidates) {
      const std::string p = line.substr(0, line.rfind(' '));
      if (p == "broken.png") continue;  // takes part in no ranking here
      const std::pair<int, std::string> key(query, p);
      ASSERT_EQ(fromText.count(key), 1u) << query << " " << p;
      EXPECT_EQ(fromText[key], line.substr(line.rfind(' ') + 1)) << query << " " << p;
      ++compared;
    }
  }
  EXPECT_EQ(query, 4);
  EXPECT_GT(compared, 10);
}

// --explain through the program: every result's flow moves the lighter
// side's whole weight, out of the query's colours into the image's, and
// its amounts times distances, over the amount moved, give the distance
// printed. The text format shows the same flows.
TEST_F(RankRun, ExplainedFlowsAddUpToTheDistancePrinted) {
  const std::vector<std::string> args{"query.png", "-q", "test_result/query.txt", "-k", "0", "-e"};
  std::vector<std::string> json = args, text = args;
  json.insert(json.end(), {"-f", "json"});
  text.push_back("--all-copies");  // a line for every result, as JSON has
  const RunResult j = rank(path(), json);
  ASSERT_EQ(j.status, 0) << j.err;
  const RunResult t = rank(path(), text);
  ASSERT_EQ(t.status, 0) << t.err;

  // The bin centres of the query's colours: query.png, then the lines of
  // the queries file.
  const std::vector<std::set<std::string>> queryColours{
      {"#f01010", "#701010"}, {"#1010f0", "#1010d0"}, {"#f01010"}, {"#909090", "#f0f0f0"}};
  const std::vector<int> queryWeights{100, 100, 100, 100};
  std::istringstream lines(j.out);
  std::size_t results = 0, flows = 0, query = 0;
  for (std::string line; std::getline(lines, line); ++query) {
    const auto q = nlohmann::json::parse(line);
    ASSERT_LT(query, queryColours.size());
    for (const auto& res : q["results"]) {
      ++results;
      SCOPED_TRACE(q["source"].get<std::string>() + " / " + res["path"].get<std::string>());
      ASSERT_TRUE(res["flow"].is_array());
      if (res["distance"].is_null()) {
        EXPECT_TRUE(res["flow"].empty());
        continue;
      }
      const double distance = res["distance"].get<double>();
      int imageWeight = 0;
      std::set<std::string> imageColours;
      for (const auto& c : res["colours"]) {
        imageWeight += c[1].get<int>();
        imageColours.insert(c[0].get<std::string>());
      }
      double cost = 0, moved = 0, previous = HUGE_VAL;
      for (const auto& f : res["flow"]) {
        ++flows;
        ASSERT_EQ(f.size(), 4u);
        EXPECT_EQ(queryColours[query].count(f["from"].get<std::string>()), 1u) << f;
        EXPECT_EQ(imageColours.count(f["to"].get<std::string>()), 1u) << f;
        const double amount = f["amount"].get<double>(), d = f["distance"].get<double>();
        EXPECT_GT(amount, 0);
        EXPECT_LE(amount * d, previous) << "largest cost first";
        previous = amount * d;
        cost += amount * d;
        moved += amount;
      }
      EXPECT_NEAR(moved, std::min(imageWeight, queryWeights[query]), 1e-3);
      EXPECT_LE(std::fabs(cost / moved - distance), 2 * FLT_EPSILON * distance)
          << cost / moved << " against " << distance;
    }
  }
  EXPECT_EQ(query, queryColours.size());
  EXPECT_EQ(results, 4u * 6u);
  EXPECT_GT(flows, 40u);

  // Text: one line per flow under its result, indented, "A%  #from -> #to  D".
  const std::regex flowLine(" {3,}[0-9.]+%  #[0-9a-f]{6} -> #[0-9a-f]{6} +[0-9.]+");
  std::size_t textFlows = 0;
  std::istringstream in(t.out);
  for (std::string line; std::getline(in, line);)
    if (line.find("->") != std::string::npos) {
      EXPECT_TRUE(std::regex_match(line, flowLine)) << line;
      ++textFlows;
    }
  EXPECT_EQ(textFlows, flows);
}

TEST_F(RankRun, ExitStatusesAndMessages) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // exactly, or as a prefix when it ends with "..."
    bool output;      // results on standard output
  } cases[] = {
      // Command line faults come before any file is read: the list here
      // does not exist, and the status is still 2.
      {{"-l", "nope.txt", "query.png", "--bogus"},
       2,
       std::string("hueloom-rank: unknown option --bogus\n") + kUsageLines,
       false},
      {{"-l", "nope.txt", "--pallete", "red"},
       2,
       std::string("hueloom-rank: unknown option --pallete; did you mean --palette?\n") +
           kUsageLines,
       false},
      {{"-l", "nope.txt", "-p", "12345:50"},
       2,
       std::string("hueloom-rank: --palette \"12345:50\": \"12345\" has 5 hex digits; a "
                   "colour has 6 (RRGGBB)\n") +
           kUsageLines,
       false},
      {{"-l", "nope.txt", "-p", "nvy:40"},
       2,
       std::string("hueloom-rank: --palette \"nvy:40\": \"nvy\" is not a colour name; did you "
                   "mean \"navy\"?\n") +
           kUsageLines,
       false},
      {{"-l", "nope.txt"},
       2,
       std::string("hueloom-rank: no query: give a QUERY_IMAGE, --palette or --queries\n") +
           kUsageLines,
       false},
      {{"-l", "nope.txt", "-q", "missing.txt"},
       2,
       "hueloom-rank: cannot read queries file \"missing.txt\": No such file or directory\n",
       false},
      {{"-l", "nope.txt", "-q", "comments.txt"},
       2,
       std::string("hueloom-rank: no query: the queries file \"comments.txt\" has no palette "
                   "line\n") +
           kUsageLines,
       false},
      {{"-l", "nope.txt", "-q", "pics.txt"},
       2,
       "hueloom-rank: queries file \"pics.txt\", line 1: \"red.png\" is not a colour; give a "
       "CSS colour name (navy), RRGGBB, #RRGGBB or #RGB\n",
       false},
      {{"-l", "nope.txt", "-q", "bad.txt"},
       2,
       "hueloom-rank: queries file \"bad.txt\", line 4: percent 150 is above 100; percents run "
       "from 0 to 100\n",
       false},
      {{"-l", "nope.txt", "query.png"},
       1,
       "hueloom-rank: cannot read image list \"nope.txt\": No such file or directory\n",
       false},
      // A folder is walked; this one holds no image.
      {{"-l", "test_result", "query.png"},
       0,
       "warning: the folder \"test_result\" holds no image; no query has results\n",
       true},
      // A query image that cannot be decoded, first: the others are answered.
      {{"missing.png", "-p", "ff0000:50", "-f", "tsv"},
       1,
       "warning: cannot decode query image \"missing.png\": No such file or directory; it has no results\n"
       "warning: cannot decode image \"broken.png\": it is text, not an image; it is left out of the ranking\n",
       true},
      // With no other query, the run ends there, the collection untouched.
      {{"-l", "nope.txt", "missing.png", "broken.png"},
       1,
       "warning: cannot decode query image \"missing.png\": No such file or directory; it has no results\n"
       "warning: cannot decode query image \"broken.png\": it is text, not an image; it has no results\n",
       false},
      {{"-l", "nope.txt", "-p", "ff0000:50", "-e", "-f", "tsv"},
       2,
       std::string("hueloom-rank: --explain: the tsv format has no place for flows; use text, "
                   "json or html\n") +
           kUsageLines,
       false},
      {{"-s", "new.db", "-o", "out.txt"},
       2,
       std::string("hueloom-rank: --output: no query, so no results to write (--store without "
                   "a query only updates the store)\n") +
           kUsageLines,
       false},
      {{"-h"}, 0, "", true},
      {{"--version"}, 0, "", true},
  };
  writeFile(dir_.file("bad.txt"), "ff0000:50\n# the next is wrong\n\n00ff00:150\n");
  writeFile(dir_.file("comments.txt"), "# nothing yet\n\n  \t\n#\n");
  for (const auto& c : cases) {
    const RunResult r = rank(path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(!r.out.empty(), c.output) << c.args.back() << r.out;
  }
  const RunResult r = rank(path(), {"missing.png", "-p", "ff0000:50", "-f", "tsv"});
  EXPECT_EQ(r.out.rfind("query\trank\tdistance\tpath\n2\t1\t", 0), 0u) << r.out;
  EXPECT_EQ(rank(path(), {"-V"}).out, std::string("hueloom-rank ") + HUELOOM_VERSION + "\n");
}

TEST_F(RankRun, UnwritableOutputIsAnError) {
  // Through the shell: reading /dev/full back would never end.
  const RunResult r = run("sh", path(), {"-c", "exec \"$0\" -p ff0000:50 >/dev/full", kRank});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "warning: cannot decode image \"broken.png\": it is text, not an image; "
            "it is left out of the ranking\n"
            "hueloom-rank: cannot write the results to standard output: No space left on device\n");
}

// The names in a directory: what a run left there.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// -o FILE holds the bytes standard output would have got, and takes the
// place of what was there whole: a new file under the name, with the old
// one's permissions, and nothing else left in the directory. A page
// written into the working directory links as one sent there by > does.
TEST_F(RankRun, OutputFileGetsWhatStandardOutputWould) {
  for (const std::string format : {"text", "tsv", "json", "html"}) {
    std::vector<std::string> argv{kRank, "query.png", "-p", "0000ff:40", "-k", "3", "-f", format};
    if (format != "tsv") argv.push_back("-e");
    const std::string shell = "shell." + format, file = "out." + format;
    const RunResult expected = testing_support::runCommand(path(), argv, dir_.file(shell));
    ASSERT_EQ(expected.status, 0) << expected.err;

    writeFile(dir_.file(file), "the old file");
    chmod(dir_.file(file).c_str(), 0640);
    struct stat before;
    ASSERT_EQ(stat(dir_.file(file).c_str(), &before), 0);
    const std::set<std::string> names = entries(path());
    argv.insert(argv.end(), {"-o", file});
    const RunResult r = testing_support::runCommand(path(), argv);
    EXPECT_EQ(r.status, 0) << format << r.err;
    EXPECT_EQ(r.err, expected.err);
    EXPECT_EQ(r.out, "") << format;
    EXPECT_EQ(readFile(dir_.file(file)), readFile(dir_.file(shell))) << format;
    struct stat after;
    ASSERT_EQ(stat(dir_.file(file).c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << format;
    EXPECT_EQ(after.st_mode & 07777, 0640u) << format;
    EXPECT_EQ(entries(path()), names) << format;
  }
  // A link keeps pointing where it did, at the file replaced.
  writeFile(dir_.file("kept/sheet.txt"), "the old file");
  std::filesystem::create_symlink("kept/sheet.txt", dir_.file("link.txt"));
  RunResult r = rank(path(), {"-p", "ff0000:50", "-k", "1", "-o", "link.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("link.txt")));
  EXPECT_EQ(readFile(dir_.file("kept/sheet.txt")), kHalfRed);
  EXPECT_EQ(entries(dir_.file("kept")), std::set<std::string>{"sheet.txt"});
  // A new file gets the mode > gives it; - and /dev/stdout are standard output.
  r = run("sh", path(), {"-c", "umask 027 && exec \"$0\" -p ff0000:50 -o new.txt", kRank});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat made;
  ASSERT_EQ(stat(dir_.file("new.txt").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0640u);
  for (const char* name : {"-", "/dev/stdout"}) {
    r = rank(path(), {"-p", "ff0000:50", "-k", "1", "-o", name});
    EXPECT_EQ(r.out, kHalfRed) << name;
  }
}

// A run that fails leaves FILE as it was and no temporary beside it: when
// the list cannot be read, and when the page cannot be written whole (a
// file size limit the page is larger than).
TEST_F(RankRun, FailedRunLeavesTheOutputFileAsItWas) {
  struct Case {
    std::vector<std::string> args;
    bool limitFileSize;
    std::string errEnd;
  };
  const std::vector<Case> cases{
      {{"-l", "nope.txt", "-p", "ff0000:50"},
       false,
       "hueloom-rank: cannot read image list \"nope.txt\": No such file or directory\n"},
      {{"query.png", "-k", "0", "-e", "-f", "html"},
       true,
       "hueloom-rank: cannot write the results to \"sheet.html\": File too large\n"},
  };
  for (const Case& c : cases) {
    writeFile(dir_.file("sheet.html"), "the old page");
    const std::set<std::string> names = entries(path());
    std::vector<std::string> argv{kRank};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"-o", "sheet.html"});
    testing_support::ChildProcess::Options options;
    if (c.limitFileSize)
      options.beforeExec = []() {
        // Writing past the limit then fails with EFBIG instead of a signal.
        const rlimit limit{4096, 4096};
        return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0;
      };
    const RunResult r = testing_support::ChildProcess(path(), argv, options).wait();
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_GE(r.err.size(), c.errEnd.size());
    EXPECT_EQ(r.err.substr(r.err.size() - c.errEnd.size()), c.errEnd) << r.err;
    EXPECT_EQ(readFile(dir_.file("sheet.html")), "the old page");
    EXPECT_EQ(entries(path()), names);
  }
}

// A FILE that cannot be made ends the run at once: exit 1, the reason,
// nothing decoded (no warning about the list's broken image), nothing
// written.
TEST_F(RankRun, UnwritableOutputFileIsAnErrorBeforeAnyWork) {
  std::filesystem::create_directory(dir_.file("locked"));
  chmod(dir_.file("locked").c_str(), 0555);
  chmod(path().c_str(), 0755);
  const std::string unreachable = testing_support::whyOtherUserCannotRun({path()});
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  const std::vector<std::pair<std::string, std::string>> cases{
      {"nowhere/sheet.html", "No such file or directory"},
      {"test_result", "Is a directory"},
      {"locked/sheet.html", "Permission denied"},
  };
  for (const auto& [file, reason] : cases) {
    testing_support::ChildProcess::Options options;
    options.unprivileged = true;  // as nobody, when the test is root
    const RunResult r =
        testing_support::ChildProcess(path(), {kRank, "-p", "ff0000:50", "-o", file}, options)
            .wait();
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_EQ(r.err,
              "hueloom-rank: cannot write the results to \"" + file + "\": " + reason + "\n");
    EXPECT_EQ(r.out, "") << file;
  }
  EXPECT_EQ(entries(dir_.file("locked")), std::set<std::string>());
  // A device is written as it is, and its refusal is the run's.
  const RunResult r = rank(path(), {"-p", "ff0000:50", "-o", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.find("hueloom-rank:")),
            "hueloom-rank: cannot write the results to \"/dev/full\": No space left on device\n");
}

// On a terminal: the contact sheet is refused with a hint (exit 2, before
// any work), and so is a query image typed in; text is shown, and progress
// is drawn on standard error unless TERM says the terminal is dumb.
TEST_F(RankRun, TerminalGetsNoPageAndProgressOnlyWhenNotDumb) {
  testing_support::PseudoTerminal terminal;
  const int slave = terminal.slave();
  const auto onTerminal = [slave](int fd) {
    testing_support::ChildProcess::Options options;
    options.beforeExec = [slave, fd]() { return dup2(slave, fd) == fd; };
    return options;
  };
  RunResult r =
      testing_support::ChildProcess(path(), {kRank, "-p", "ff0000:50", "-f", "html"}, onTerminal(1))
          .wait();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, std::string("hueloom-rank: -f html: standard output is a terminal; write "
                               "the page to a file with -o sheet.html\n") +
                       kUsageLines);
  EXPECT_EQ(terminal.shown(), "");
  const struct {
    std::vector<std::string> args;
    std::string refusal;
  } typedIn[] = {
      {{kRank, "-p", "ff0000:50", "-"}, "query image -"},
      {{kRank, "--palette-of", "-"}, "image -"},
  };
  for (const auto& c : typedIn) {
    SCOPED_TRACE(c.refusal);
    r = testing_support::ChildProcess(path(), c.args, onTerminal(0)).wait();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "hueloom-rank: " + c.refusal +
                         ": standard input is a terminal; pipe an image into it\n" + kUsageLines);
  }
  r = testing_support::ChildProcess(
          path(), {kRank, "-p", "ff0000:50", "-f", "html", "-o", "sheet.html"}, onTerminal(1))
          .wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(terminal.shown(), "");
  EXPECT_NE(readFile(dir_.file("sheet.html")).find("<html"), std::string::npos);
  r = testing_support::ChildProcess(path(), {kRank, "-p", "ff0000:50", "-k", "1"}, onTerminal(1))
          .wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(terminal.shown(), kHalfRed);

  const std::string clear = "\r\033[K";
  for (const char* term : {"xterm", "dumb"}) {
    r = testing_support::ChildProcess(
            path(), {"env", std::string("TERM=") + term, kRank, "-p", "ff0000:50", "-k", "1"},
            onTerminal(2))
            .wait();
    EXPECT_EQ(r.status, 0);
    const std::string shown = terminal.shown();
    const std::string warning =
        "warning: cannot decode image \"broken.png\": it is text, not an image; it is left "
        "out of the ranking\n";
    EXPECT_NE(shown.find(warning), std::string::npos) << term << shown;
    // On a terminal the run ends with its summary, as -v gives it anywhere.
    EXPECT_NE(shown.find("note: 7 images: 0 from the store, 7 decoded, 1 left out\n"),
              std::string::npos)
        << term << shown;
    EXPECT_EQ(shown.find(clear) != std::string::npos, std::string(term) != "dumb") << term << shown;
    EXPECT_EQ(shown.find('\033') == std::string::npos, std::string(term) == "dumb") << shown;
  }
}

// Progress counts the work done, not only the images: the largest are
// decoded first, and a cold run over clip-art showed "1 of 8121" for
// seconds while its biggest images were done. With one worker, the first
// image done is the one of two million pixels among twenty of a hundred:
// almost all of the work, with or without a store.
TEST(RankProgress, CountsTheShareOfTheWorkDone) {
  TempDir dir;
  std::string list;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "small" + std::to_string(i) + ".png";
    writeImage(dir.file(name), pixelsImage(10, 10, {{cv::Vec3b(0, 0, 255), 100}}));
    list += name + "\n";
  }
  writeImage(dir.file("large.png"), cv::Mat(1500, 1500, CV_8UC3, cv::Scalar(255, 0, 0)));
  list += "large.png\n";
  writeFile(dir.file("list.txt"), list);
  for (const bool store : {false, true}) {
    SCOPED_TRACE(store ? "with a store" : "without");
    testing_support::PseudoTerminal terminal;
    const int slave = terminal.slave();
    testing_support::ChildProcess::Options options;
    options.beforeExec = [slave]() { return dup2(slave, 2) == 2; };
    std::vector<std::string> argv{"env", "TERM=xterm", kRank, "-l", "list.txt",
                                  "-p",  "red",        "-j",  "1"};
    if (store) argv.insert(argv.end(), {"-s", "store.db"});
    const RunResult r = testing_support::ChildProcess(dir.path(), argv, options).wait();
    EXPECT_EQ(r.status, 0);
    const std::string shown = terminal.shown();
    const std::string lead = "\r\033[Kdescribing images: ";
    const std::size_t first = shown.find(lead);
    ASSERT_NE(first, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(first + lead.size(), 12), "99% (1 of 21") << shown;
  }
}

TEST_F(RankRun, StandardInputAsListOrQueryImage) {
  RunResult r =
      rank(path(), {"-l", "-", "-p", "ff0000:50", "-k", "1", "-d", "rgb"}, "blue.png\nred.png\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "query 1: palette ff0000:50\n1  0  red.png\n");
  r = rank(path(), {"-", "-k", "2", "-f", "tsv", "-d", "rgb"}, readFile(dir_.file("grey.png")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "query\trank\tdistance\tpath\n1\t1\t0\tgrey.png\n1\t2\t138.28229\tsky.png\n");
  // No query is left to answer: the run ends before the collection.
  r = rank(path(), {"-", "-"}, "no image");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "warning: cannot decode query image \"-\": it is text, not an image; "
            "it has no results\n");
  writeFile(dir_.file("empty.txt"), "");
  r = rank(path(), {"-l", "empty.txt", "-p", "ff0000:50", "-f", "json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: the image list \"empty.txt\" is empty; no query has results\n");
  EXPECT_EQ(r.out, "{\"query\":1,\"kind\":\"palette\",\"source\":\"ff0000:50\",\"results\":[]}\n");
}

// The default distance takes a palette's shares as asked: half red is 15
// from an all-red image (the unasked half moved onto red at the cap, 30),
// where hueloom's distance says 0; the flow shows that half as "other",
// and the contact sheet names the distance that ranked it.
TEST_F(RankRun, TheDistanceChosenAndAPalettesRest) {
  using P = std::vector<std::pair<cv::Vec3b, int>>;
  writeImage(dir_.file("scarlet.png"), pixelsImage(10, 10, P{{{0, 0, 255}, 100}}));
  writeFile(dir_.file("scarlet.txt"), "scarlet.png\n");
  RunResult r = rank(path(), {"-l", "scarlet.txt", "-p", "ff0000:50", "-e", "-f", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["results"].size(), 1u);
  const auto& best = j["results"][0];
  EXPECT_EQ(best["path"], "scarlet.png");
  EXPECT_EQ(best["distance"], 15);
  EXPECT_EQ(best["flow"],
            nlohmann::json::parse(R"([{"from":"other","to":"#f01010","amount":50,"distance":30},
                                      {"from":"#f01010","to":"#f01010","amount":50,"distance":0}])"));
  r = rank(path(), {"-l", "scarlet.txt", "-p", "ff0000:50", "-e"});
  EXPECT_EQ(r.out,
            "query 1: palette ff0000:50\n"
            "1  15  scarlet.png\n"
            "   50%  other   -> #f01010  30\n"
            "   50%  #f01010 -> #f01010   0\n");
  r = rank(path(), {"-l", "scarlet.txt", "-p", "ff0000:50", "-d", "rgb"});
  EXPECT_EQ(r.out, "query 1: palette ff0000:50\n1  0  scarlet.png\n");
  for (const char* distance : {"perceptual", "rgb"}) {
    r = rank(path(), {"-l", "scarlet.txt", "-p", "ff0000:50", "-f", "html", "-e", "-d", distance});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("Ranked by the ") + distance + " distance"),
              std::string::npos);
  }
}

// The options a first column names: "-l,--list FILE|DIR" (--help's) or
// "`-l, --list FILE\|DIR`" (a Markdown table's): "-l" and "--list".
std::set<std::string> optionsNamed(const std::string& column) {
  std::set<std::string> named;
  const std::regex option("(^|[ ,`])(--?[A-Za-z0-9][a-z-]*)");
  for (auto it = std::sregex_iterator(column.begin(), column.end(), option);
       it != std::sregex_iterator(); ++it)
    named.insert((*it)[2]);
  return named;
}

// The guide's table of every option names exactly those --help lists, as
// the completions do: it lacked -d/--distance.
TEST(InstalledLayout, TheGuidesOptionTableIsHelpsOptions) {
  const std::string help = rank(".", {"--help"}).out;
  std::set<std::string> listed;
  bool inOptions = false;
  for (std::size_t at = 0; at < help.size();) {
    const std::size_t end = std::min(help.find('\n', at), help.size());
    const std::string line = help.substr(at, end - at);
    at = end + 1;
    if (line == "Options:") inOptions = true;
    if (!inOptions || line.rfind("  -", 0) != 0) continue;
    const std::set<std::string> named = optionsNamed(line.substr(2, line.find("  ", 2) - 2));
    listed.insert(named.begin(), named.end());
  }
  EXPECT_GE(listed.size(), 20u);
  const std::string guide = readFile(HUELOOM_GUIDE);
  const std::size_t table = guide.find("| option | meaning |\n|---|---|\n");
  ASSERT_NE(table, std::string::npos);
  std::set<std::string> rows;
  for (std::size_t at = guide.find('\n', guide.find('\n', table) + 1) + 1;
       at < guide.size() && guide[at] == '|';) {
    const std::size_t end = guide.find('\n', at);
    const std::string row = guide.substr(at, end - at);
    at = end + 1;
    // The first cell: up to the first '|' not escaped.
    std::size_t cell = 1;
    while (cell < row.size() && !(row[cell] == '|' && row[cell - 1] != '\\')) ++cell;
    const std::set<std::string> named = optionsNamed(row.substr(1, cell - 1));
    rows.insert(named.begin(), named.end());
  }
  EXPECT_EQ(rows, listed);
}

// The answer the README's front page and the man page show, over the
// pictures of examples/, is the one the program gives: it went stale once
// when the distance changed.
TEST(InstalledLayout, TheFrontPagesExampleIsWhatTheProgramPrints) {
  const RunResult r = rank(HUELOOM_EXAMPLES, {"images/query.png", "-k", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  std::string indented, man;
  for (std::size_t at = 0; at < r.out.size();) {
    const std::size_t end = r.out.find('\n', at) + 1;
    indented += "    " + r.out.substr(at, end - at);
    at = end;
  }
  EXPECT_NE(readFile(HUELOOM_README).find(indented), std::string::npos) << "README.md should show\n"
                                                                        << indented;
  EXPECT_NE(readFile(HUELOOM_MAN_PAGE).find(".EX\n" + r.out + ".EE\n"), std::string::npos)
      << "man/hueloom-rank.1 should show\n"
      << r.out;
}

TEST(InstalledLayout, ProgramsAndManPagesThatDocumentEveryOption) {
  for (const std::string& program : {kRank, kHueloom}) {
    struct stat info;
    ASSERT_EQ(stat(program.c_str(), &info), 0) << program;
    EXPECT_TRUE(info.st_mode & S_IXUSR) << program;
  }
  const std::string help = rank(".", {"--help"}).out;
  for (const char* page : {"hueloom", "hueloom-rank"}) {
    // Compressed, as Debian has man pages.
    const std::string installed = kPrefix + "/share/man/man1/" + page + ".1.gz";
    const RunResult unpacked = run("gzip", ".", {"-dc", installed});
    ASSERT_EQ(unpacked.status, 0) << installed;
    const std::string man = unpacked.out;
    ASSERT_FALSE(man.empty()) << installed;
    TempDir out;
    const std::string file = out.file(std::string(page) + ".1");
    writeFile(file, man);
    // groff's own complaints about the page, all warnings on.
    const RunResult render = run("groff", ".", {"-man", "-Tutf8", "-ww", "-z", file});
    EXPECT_EQ(render.status, 0);
    EXPECT_EQ(render.err, "") << file;
    if (std::string(page) != "hueloom-rank") continue;
    std::set<std::string> options;
    const std::regex longOption("--[a-z]+");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), longOption);
         it != std::sregex_iterator(); ++it)
      options.insert(it->str());
    EXPECT_GE(options.size(), 8u);
    for (const std::string& option : options) {
      // man pages write a dash as \-
      const std::string escaped = "\\-\\-" + option.substr(2);
      EXPECT_NE(man.find(escaped), std::string::npos) << option;
    }
    for (const char* text : {"EXIT STATUS", "tsv", "json", "inf", "path_hex"})
      EXPECT_NE(man.find(text), std::string::npos) << text;
  }
}

}  // namespace
