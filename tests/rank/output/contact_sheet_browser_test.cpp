// The contact sheet as a browser shows it: pages written by hueloom-rank
// --format html --explain, opened in Debian's chromium, headless, offline,
// driven by tests/browser/check_page.js over the DevTools protocol. Skips
// when node or chromium is missing (scripts/setup-deps.sh installs both, so
// CI runs it).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using testing_support::TempDir;

const char kHostile[] = "<img src=x onerror=alert(1)>.png";
const char kQuoted[] = "it's \"quoted\" & javascript:alert(2).png";

// A fixture collection: blues, a red, a green, the hostile names, an image
// that will be gone when thumbnails are made, and a file that is no image.
struct Collection {
  TempDir dir;
  std::vector<std::string> list;

  Collection() {
    const cv::Vec3b blue(255, 0, 0), greyBlue(160, 112, 80), red(0, 0, 255), green(0, 200, 0),
        white(255, 255, 255);
    add("images/sea.png", testing_support::pixelsImage(10, 10, {{blue, 60}, {greyBlue, 40}}));
    add("images/red.png", testing_support::pixelsImage(8, 12, {{red, 96}}));
    add("images/meadow.png", testing_support::pixelsImage(10, 20, {{green, 150}, {white, 50}}));
    add(kHostile, testing_support::pixelsImage(10, 10, {{blue, 90}, {white, 10}}));
    add(kQuoted, testing_support::pixelsImage(30, 10, {{greyBlue, 200}, {red, 100}}));
    add("images/gone.png", testing_support::pixelsImage(10, 10, {{blue, 50}, {red, 50}}));
    testing_support::writeFile(dir.file("images/notes.png"), "not an image\n");
    list.push_back("images/notes.png");
    std::string text;
    for (const std::string& p : list) text += p + "\n";
    testing_support::writeFile(dir.file("pics.txt"), text);
  }

  void add(const std::string& name, const cv::Mat& image) {
    testing_support::writeImage(dir.file(name), image);
    list.push_back(name);
  }
};

// What the page is asked for: the image on standard input (sea.png), a
// query image that is missing, three palettes; three results each.
struct Query {
  std::string kind, source;
  std::vector<std::pair<int, int>> palette;  // (0xRRGGBB, percent)
  std::size_t results;
};
const std::vector<Query> kQueries{
    {"image", "-", {}, 3},
    {"image", "images/missing.png", {}, 0},
    {"palette", "0000ff:60;5070a0:40", {{0x0000ff, 60}, {0x5070a0, 40}}, 3},
    {"palette", "ff0000:100", {{0xff0000, 100}}, 3},
    {"palette", "00c800:50;ffffff:30", {{0x00c800, 50}, {0xffffff, 30}}, 3},
};

// Whether process pid is asleep (nanosleep, 35, or clock_nanosleep, 230):
// in the program, only SQLite's wait for a store another run is writing.
bool sleeping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  return static_cast<bool>(in >> number) && (number == "35" || number == "230");
}

// Runs hueloom-rank -f html -e in the collection with standard output to
// outPath, and returns the run. images/gone.png is ranked but gone when its
// thumbnail is made, as when a file moves away during a run: the run has a
// store of its own, which this process keeps busy until the run waits to
// save what it described; the file is removed then. The query image comes
// down a pipe, which the program reads before anything else.
testing_support::RunResult writePage(const Collection& c, const std::string& outPath) {
  // Entries are saved only of files whose times lie in the past.
  for (const std::string& name : c.list)
    testing_support::setTime(c.dir.file(name), testing_support::kPast);
  TempDir storeDir;
  const std::string store = storeDir.file("store.db");
  EXPECT_EQ(testing_support::runCommand("/", {HUELOOM_RANK, "-s", store, "-l", "/dev/null"}).status,
            0);
  sqlite3* busy = nullptr;
  EXPECT_EQ(sqlite3_open(store.c_str(), &busy), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(busy, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  testing_support::ChildProcess::Options options;
  options.outPath = outPath;
  const int readEnd = fds[0];
  options.beforeExec = [readEnd]() { return dup2(readEnd, 0) == 0; };
  std::vector<std::string> argv{HUELOOM_RANK, "--format", "html", "-e", "-k",
                                "3",          "-j",       "2",    "-s", store};
  for (const Query& q : kQueries)
    if (q.kind == "image") argv.push_back(q.source);
  for (const Query& q : kQueries)
    if (q.kind == "palette") argv.insert(argv.end(), {"-p", q.source});
  testing_support::ChildProcess child(c.dir.path(), argv, options);
  close(fds[0]);
  const pid_t pid = child.pid();
  // Until it is there or the program ends, however long a loaded machine
  // makes that.
  // The state is read once a round and that reading decides: SQLite's
  // wait is sleeps between tries, so a second look may find it between two.
  auto waitFor = [&](bool (*state)(pid_t), const char* what) {
    bool reached = state(pid);
    while (!reached && child.running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      reached = state(pid);
    }
    EXPECT_TRUE(reached) << what;
  };
  waitFor(testing_support::readingStandardInput, "the program never read its standard input");
  const std::string image = testing_support::readFile(c.dir.file("images/sea.png"));
  EXPECT_EQ(write(fds[1], image.data(), image.size()), static_cast<ssize_t>(image.size()));
  close(fds[1]);
  waitFor(sleeping, "the program never waited for its store");
  std::remove(c.dir.file("images/gone.png").c_str());
  sqlite3_exec(busy, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(busy);
  return child.wait();
}

// The browser's report on the page, or a skip reason in *skip.
// violations: the policy violations to wait for before the page's facts
// are read (check_page.js --violations).
json openInBrowser(const std::string& page, std::string* skip, int violations = 0) {
  const testing_support::RunResult run = testing_support::runCommand(
      "/", {"node", HUELOOM_CHECK_PAGE_JS, "--violations", std::to_string(violations), page});
  if (run.status == 127) {
    *skip = "node is not installed (scripts/setup-deps.sh installs it)";
    return {};
  }
  if (run.status == 77) {
    *skip = run.err.substr(0, run.err.find('\n')) + " (scripts/setup-deps.sh installs it)";
    return {};
  }
  EXPECT_EQ(run.status, 0) << run.err;
  return run.status == 0 ? json::parse(run.out) : json();
}

std::string cssColour(int rgb) {
  return "rgb(" + std::to_string((rgb >> 16) & 255) + ", " + std::to_string((rgb >> 8) & 255) +
         ", " + std::to_string(rgb & 255) + ")";
}

// The page hueloom-rank writes into the collection's directory, and the
// same written elsewhere: shown, inert, offline, links resolving to the
// files either way.
TEST(ContactSheetInBrowser, ShowsEveryQueryOfflineAndRunsNothing) {
  Collection c;
  const std::string gone = testing_support::readFile(c.dir.file("images/gone.png"));
  const testing_support::RunResult run = writePage(c, c.dir.file("sheet.html"));
  // The missing query image, and the file that is no image.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("warning: cannot decode query image \"images/missing.png\""),
            std::string::npos)
      << run.err;
  std::string skip;
  const json report = openInBrowser(c.dir.file("sheet.html"), &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_TRUE(report.contains("facts")) << report.dump(1);
  const json& facts = report["facts"];

  // Inert and offline: nothing ran, nothing was refused or fetched.
  EXPECT_TRUE(report["dialogs"].empty()) << report["dialogs"].dump();
  EXPECT_TRUE(report["exceptions"].empty()) << report["exceptions"].dump();
  EXPECT_TRUE(report["console"].empty()) << report["console"].dump(1);
  EXPECT_TRUE(report["violations"].empty()) << report["violations"].dump(1);
  EXPECT_TRUE(report["failed"].empty()) << report["failed"].dump(1);
  for (const json& url : report["requests"]) {
    const std::string u = url.get<std::string>();
    EXPECT_TRUE(u == report["page"].get<std::string>() || u.rfind("data:", 0) == 0)
        << "the page asked for " << u;
  }
  EXPECT_EQ(facts["scripts"], 0);
  EXPECT_EQ(facts["eventHandlerAttributes"], 0);
  // The stylesheet applied: its hash in the policy is right.
  EXPECT_EQ(facts["pageMaxWidth"], std::string("1440px"));

  // Every thumbnail decoded, none larger than 200 pixels a side.
  for (const json& image : facts["images"]) {
    EXPECT_GT(image["naturalWidth"].get<int>(), 0) << image.dump();
    EXPECT_LE(std::max(image["naturalWidth"].get<int>(), image["naturalHeight"].get<int>()), 200);
    EXPECT_EQ(image["scheme"], "data");
  }

  // Each query with the results asked for, in rank order; every result
  // with its picture (or the placeholder saying why not) and its flow.
  ASSERT_EQ(facts["queries"].size(), kQueries.size());
  std::set<std::string> paths;
  std::size_t pictures = 0;
  for (std::size_t i = 0; i < kQueries.size(); ++i) {
    const Query& q = kQueries[i];
    const json& shown = facts["queries"][i];
    SCOPED_TRACE("query " + std::to_string(i + 1));
    EXPECT_EQ(shown["number"], i + 1);
    EXPECT_EQ(shown["kind"], q.kind);
    EXPECT_EQ(shown["source"], q.source == "-" ? "- (standard input)" : q.source);
    ASSERT_EQ(shown["results"].size(), q.results);
    if (q.source == "-") ++pictures;  // the query image's own thumbnail
    if (q.results == 0) {
      EXPECT_NE(
          shown["note"].get<std::string>().find("cannot decode the query image: No such file"),
          std::string::npos)
          << shown["note"];
    }
    for (std::size_t r = 0; r < q.results; ++r) {
      const json& result = shown["results"][r];
      EXPECT_EQ(result["rank"], r + 1);
      const std::string path = result["path"].get<std::string>();
      paths.insert(path);
      EXPECT_GE(result["flowRows"].get<int>(), 1);
      if (path == "images/gone.png") {
        EXPECT_FALSE(result["image"].get<bool>());
        EXPECT_NE(result["placeholder"].get<std::string>().find("No such file or directory"),
                  std::string::npos);
      } else {
        EXPECT_TRUE(result["image"].get<bool>()) << path;
        ++pictures;
      }
      if (q.kind == "palette") {
        // The palette's colours; short of 100, also its rest, "other
        // colours", drawn in the sheet's neutral grey.
        std::set<std::string> colours;
        int sum = 0;
        for (const auto& item : q.palette) {
          colours.insert(cssColour(item.first));
          sum += item.second;
        }
        const std::string other = cssColour(0x9a9aa2);
        if (sum < 100) colours.insert(other);
        for (const json& from : result["flowFrom"])
          EXPECT_EQ(colours.count(from.get<std::string>()), 1u) << from;
      }
    }
    // The palette's swatches: its colours, widths by percentage.
    ASSERT_EQ(shown["swatches"].size(), q.palette.size());
    for (std::size_t s = 0; s < q.palette.size(); ++s) {
      EXPECT_EQ(shown["swatches"][s]["fill"], cssColour(q.palette[s].first));
      EXPECT_NEAR(shown["swatches"][s]["width"].get<double>(), q.palette[s].second, 0.01);
      EXPECT_EQ(shown["chips"][s], Hueloom::hexColour(q.palette[s].first));
    }
  }
  EXPECT_EQ(facts["images"].size(), pictures);
  // The hostile names were ranked and show as the text they are.
  EXPECT_EQ(paths.count(kHostile), 1u);
  EXPECT_EQ(paths.count(kQuoted), 1u);
  EXPECT_EQ(paths.count("images/gone.png"), 1u);

  // Links are relative to the page, resolve into the collection, and are
  // file URLs whatever the names say.
  const std::string base = "file://" + c.dir.path() + "/";
  std::vector<std::string> resolved;
  for (const json& link : facts["links"]) {
    const std::string href = link["href"], attribute = link["attribute"];
    EXPECT_EQ(href.rfind(base, 0), 0u) << href;
    EXPECT_NE(attribute.rfind("file:", 0), 0u) << attribute;
    resolved.push_back(href);
  }
  EXPECT_GE(resolved.size(), 13u);

  // Written elsewhere, the page links absolutely, to the same files.
  TempDir elsewhere;
  testing_support::writeFile(c.dir.file("images/gone.png"), gone);
  ASSERT_EQ(writePage(c, elsewhere.file("sheet.html")).status, 1);
  const json there = openInBrowser(elsewhere.file("sheet.html"), &skip);
  ASSERT_TRUE(there.contains("facts")) << there.dump(1);
  EXPECT_TRUE(there["console"].empty()) << there["console"].dump(1);
  std::vector<std::string> resolvedThere;
  for (const json& link : there["facts"]["links"]) {
    EXPECT_EQ(link["attribute"], link["href"]);
    resolvedThere.push_back(link["href"]);
  }
  EXPECT_EQ(resolvedThere, resolved);
}

// The policy itself: a script and an inline handler that made it into the
// page anyway are refused.
TEST(ContactSheetInBrowser, PolicyRefusesInjectedScript) {
  Collection c;
  writePage(c, c.dir.file("sheet.html"));
  std::string html = testing_support::readFile(c.dir.file("sheet.html"));
  const std::size_t end = html.rfind("</body>");
  ASSERT_NE(end, std::string::npos);
  html.insert(end,
              "<script>alert('script ran')</script>"
              "<img src=\"data:,x\" onerror=\"alert('handler ran')\">"
              "<div style=\"color:red\">styled</div>");
  testing_support::writeFile(c.dir.file("injected.html"), html);
  std::string skip;
  const json report = openInBrowser(c.dir.file("injected.html"), &skip, 3);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_TRUE(report["dialogs"].empty()) << report["dialogs"].dump();
  std::set<std::string> refused;
  for (const json& v : report["violations"])
    refused.insert(v.get<std::string>().substr(0, v.get<std::string>().find(' ')));
  EXPECT_EQ(refused.count("script-src-elem"), 1u) << report["violations"].dump(1);
  EXPECT_EQ(refused.count("script-src-attr"), 1u) << report["violations"].dump(1);
  EXPECT_EQ(refused.count("style-src-attr"), 1u) << report["violations"].dump(1);
}

// The docs' figure is made by its script (make figures), so that it shows
// what the program does now: the script runs, on a small collection here,
// and writes the page and its screenshot, 900 pixels wide. (It went stale
// once, pointing at the browser check where it no longer was.)
TEST(ContactSheetInBrowser, TheDocsFigureIsMadeByItsScript) {
  const std::string skipped = "(scripts/setup-deps.sh installs it)";
  if (testing_support::runCommand("/", {"node", "--version"}).status == 127)
    GTEST_SKIP() << "node is not installed " << skipped;
  testing_support::TempDir out;
  const std::string rank = HUELOOM_RANK;
  const testing_support::RunResult run = testing_support::runCommand(
      "/", {"env", "HUELOOM_EXAMPLE_COLLECTION=" HUELOOM_SOURCE_DIR "/examples/images",
            "HUELOOM_EXAMPLE_QUERY=sunset.png", "bash",
            HUELOOM_SOURCE_DIR "/scripts/contact_sheet_example.sh", rank.substr(0, rank.rfind('/')),
            out.file("sheet.png"), out.file("sheet.html")});
  if (run.status == 77) GTEST_SKIP() << run.err.substr(0, run.err.find('\n')) << " " << skipped;
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(testing_support::readFile(out.file("sheet.html")).find("sunset.png"),
            std::string::npos);
  const std::string png = testing_support::readFile(out.file("sheet.png"));
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // IHDR's width, big-endian, at byte 16.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(png[i]); };
  EXPECT_EQ(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19), 900);
}

}  // namespace
