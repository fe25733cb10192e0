// The contact sheet as a browser shows it: Debian's chromium, headless,
// offline, driven by tests/browser/check_page.js over the DevTools protocol.
// Skips when node or chromium is missing (scripts/setup-deps.sh installs
// both, so CI runs it).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contact_sheet.h"
#include "sheet_driver.h"
#include "test_support.h"
#include "utils.h"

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
    const cv::Vec3b blue(255, 0, 0), greyBlue(160, 112, 80), red(0, 0, 255),
        green(0, 200, 0), white(255, 255, 255);
    add("images/sea.png", testing_support::pixelsImage(10, 10, {{blue, 60}, {greyBlue, 40}}));
    add("images/red.png", testing_support::pixelsImage(8, 12, {{red, 96}}));
    add("images/meadow.png", testing_support::pixelsImage(10, 20, {{green, 150}, {white, 50}}));
    add(kHostile, testing_support::pixelsImage(10, 10, {{blue, 90}, {white, 10}}));
    add(kQuoted, testing_support::pixelsImage(30, 10, {{greyBlue, 200}, {red, 100}}));
    add("images/gone.png", testing_support::pixelsImage(10, 10, {{blue, 50}, {red, 50}}));
    testing_support::writeFile(dir.file("images/notes.png"), "not an image\n");
    list.push_back("images/notes.png");
  }

  void add(const std::string& name, const cv::Mat& image) {
    testing_support::writeImage(dir.file(name), image);
    list.push_back(name);
  }
};

sheet_driver::Request request(const Collection& c) {
  sheet_driver::Request r;
  r.list = c.list;
  r.images = {"images/sea.png", "images/missing.png"};
  r.palettes = {"0000ff:60;5070a0:40", "ff0000:100", "00c800:50;ffffff:30"};
  r.top = 3;
  r.explain = true;
  return r;
}

// Writes the page into the collection's directory, images/gone.png removed
// after ranking and before the thumbnails, as when a file moves away.
Hueloom::SheetPage writePage(const Collection& c, const std::string& name) {
  std::vector<std::string> paths;
  Hueloom::SheetPage page = sheet_driver::rankQueries(request(c), c.dir.path(), &paths);
  std::remove(c.dir.file("images/gone.png").c_str());
  page.thumbnails = sheet_driver::makeThumbnails(paths, c.dir.path(), 200);
  const std::string path = c.dir.file(name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  page.inWorkingDirectory = Hueloom::outputInDirectory(fd, c.dir.path());
  close(fd);
  std::ofstream out(path, std::ios::binary);
  EXPECT_TRUE(Hueloom::writeContactSheet(page, out));
  return page;
}

// The browser's report on the page, or a skip reason in *skip.
json openInBrowser(const std::string& page, std::string* skip) {
  const testing_support::RunResult run =
      testing_support::runCommand("/", {"node", HUELOOM_CHECK_PAGE_JS, page});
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
  return "rgb(" + std::to_string((rgb >> 16) & 255) + ", " +
         std::to_string((rgb >> 8) & 255) + ", " + std::to_string(rgb & 255) + ")";
}

TEST(ContactSheetInBrowser, ShowsEveryQueryOfflineAndRunsNothing) {
  Collection c;
  const Hueloom::SheetPage page = writePage(c, "sheet.html");
  ASSERT_TRUE(page.inWorkingDirectory);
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

  // Every thumbnail decoded; one <img> per thumbnail made, nothing else.
  std::size_t made = 0;
  for (const auto& q : page.queries) {
    if (q.thumbnail >= 0 && page.thumbnails[q.thumbnail].made) ++made;
    for (const auto& r : q.results)
      if (page.thumbnails[r.thumbnail].made) ++made;
  }
  ASSERT_EQ(facts["images"].size(), made);
  for (const json& image : facts["images"]) {
    EXPECT_GT(image["naturalWidth"].get<int>(), 0) << image.dump();
    EXPECT_LE(std::max(image["naturalWidth"].get<int>(), image["naturalHeight"].get<int>()), 200);
    EXPECT_EQ(image["scheme"], "data");
  }

  // Each query with the results asked for, in rank order.
  ASSERT_EQ(facts["queries"].size(), page.queries.size());
  std::set<std::string> paths;
  for (std::size_t i = 0; i < page.queries.size(); ++i) {
    const Hueloom::SheetQuery& q = page.queries[i];
    const json& shown = facts["queries"][i];
    SCOPED_TRACE("query " + std::to_string(q.number));
    EXPECT_EQ(shown["number"], q.number);
    EXPECT_EQ(shown["kind"], q.kind == Hueloom::SheetQueryKind::kPalette ? "palette" : "image");
    EXPECT_EQ(shown["source"], q.source);
    const std::size_t expected = q.source == "images/missing.png" ? 0 : 3;
    ASSERT_EQ(shown["results"].size(), expected);
    if (expected == 0) {
      EXPECT_NE(shown["note"].get<std::string>().find("cannot decode"), std::string::npos);
    }
    for (std::size_t r = 0; r < expected; ++r) {
      const json& result = shown["results"][r];
      EXPECT_EQ(result["rank"], r + 1);
      EXPECT_EQ(result["path"], q.results[r].path);
      paths.insert(result["path"].get<std::string>());
      char distance[32];
      std::snprintf(distance, sizeof distance, "%g", double(q.results[r].distance));
      EXPECT_EQ(result["distance"], distance);
      // Explained: at least one flow row, from the query's colours.
      EXPECT_GE(result["flowRows"].get<int>(), 1);
      if (q.results[r].path == "images/gone.png") {
        EXPECT_FALSE(result["image"].get<bool>());
        EXPECT_NE(result["placeholder"].get<std::string>().find("No such file or directory"),
                  std::string::npos);
      } else {
        EXPECT_TRUE(result["image"].get<bool>());
      }
      if (q.kind == Hueloom::SheetQueryKind::kPalette) {
        std::set<std::string> colours;
        for (const auto& item : q.palette) colours.insert(cssColour(item.rgb));
        for (const json& from : result["flowFrom"])
          EXPECT_EQ(colours.count(from.get<std::string>()), 1u) << from;
      }
    }
    // The palette's swatches: its colours, widths by percentage.
    if (q.kind == Hueloom::SheetQueryKind::kPalette) {
      ASSERT_EQ(shown["swatches"].size(), q.palette.size());
      for (std::size_t s = 0; s < q.palette.size(); ++s) {
        EXPECT_EQ(shown["swatches"][s]["fill"], cssColour(q.palette[s].rgb));
        EXPECT_NEAR(shown["swatches"][s]["width"].get<double>(), q.palette[s].percent, 0.01);
        EXPECT_EQ(shown["chips"][s], hexColour(q.palette[s].rgb));
      }
    } else {
      EXPECT_TRUE(shown["swatches"].empty());
    }
  }
  // The hostile names were ranked and show as the text they are.
  EXPECT_EQ(paths.count(kHostile), 1u);
  EXPECT_EQ(paths.count(kQuoted), 1u);
  EXPECT_EQ(paths.count("images/gone.png"), 1u);

  // Links are relative to the page, resolve into the collection, and are
  // file URLs whatever the names say.
  const std::string base = "file://" + c.dir.path() + "/";
  for (const json& link : facts["links"]) {
    const std::string href = link["href"], attribute = link["attribute"];
    EXPECT_EQ(href.rfind(base, 0), 0u) << href;
    EXPECT_NE(attribute.rfind("file:", 0), 0u) << attribute;
  }
}

// The policy itself: a script and an inline handler that made it into the
// page anyway are refused.
TEST(ContactSheetInBrowser, PolicyRefusesInjectedScript) {
  Collection c;
  writePage(c, "sheet.html");
  std::string html = testing_support::readFile(c.dir.file("sheet.html"));
  const std::size_t end = html.rfind("</body>");
  ASSERT_NE(end, std::string::npos);
  html.insert(end, "<script>alert('script ran')</script>"
                   "<img src=\"data:,x\" onerror=\"alert('handler ran')\">"
                   "<div style=\"color:red\">styled</div>");
  testing_support::writeFile(c.dir.file("injected.html"), html);
  std::string skip;
  const json report = openInBrowser(c.dir.file("injected.html"), &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_TRUE(report["dialogs"].empty()) << report["dialogs"].dump();
  std::set<std::string> refused;
  for (const json& v : report["violations"]) refused.insert(v.get<std::string>().substr(0, v.get<std::string>().find(' ')));
  EXPECT_EQ(refused.count("script-src-elem"), 1u) << report["violations"].dump(1);
  EXPECT_EQ(refused.count("script-src-attr"), 1u) << report["violations"].dump(1);
  EXPECT_EQ(refused.count("style-src-attr"), 1u) << report["violations"].dump(1);
}

// The driver writes to standard output as hueloom-rank will: links are
// relative when that is a file in the working directory, absolute else.
TEST(ContactSheetDriver, LinksFollowWhereThePageGoes) {
  Collection c;
  TempDir elsewhere;
  const std::vector<std::string> argv{HUELOOM_SHEET_DRIVER, "-l", "list.txt", "-k", "2",
                                      "-p", "0000ff:100"};
  std::string list;
  for (const std::string& p : c.list) list += p + "\n";
  testing_support::writeFile(c.dir.file("list.txt"), list);
  const auto here = testing_support::runCommand(c.dir.path(), argv, c.dir.file("page.html"));
  const auto there = testing_support::runCommand(c.dir.path(), argv, elsewhere.file("page.html"));
  ASSERT_EQ(here.status, 0) << here.err;
  ASSERT_EQ(there.status, 0) << there.err;
  // The two bluest images, the hostile name first (90% blue).
  const std::string name = "%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.png";
  EXPECT_NE(here.out.find("href=\"" + name + "\""), std::string::npos);
  EXPECT_NE(there.out.find("href=\"file://" + c.dir.path() + "/" + name + "\""),
            std::string::npos);
  EXPECT_EQ(here.out.find("href=\"file:"), std::string::npos);
}

}  // namespace
