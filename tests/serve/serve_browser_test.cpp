// The served page in headless Chromium (browser/check_serve_page.js), over
// a small collection: a colour picked and a slider dragged change the
// results, "Like this" and the history work, the keyboard reaches every
// control with its focus shown, "Why?" says what background was left
// out, nothing breaks the policy or logs an error, and the axe-core engine
// finds no violation.
#include <signal.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server_process.h"
#include "test_support.h"

namespace {

using Json = nlohmann::json;

const std::string kAxe = HUELOOM_AXE;

TEST(ServeBrowser, APersonCanPickDragLikeGoBackAndUseTheKeyboard) {
  if (access(kAxe.c_str(), R_OK) != 0)
    GTEST_SKIP() << "no " << kAxe << " (scripts/setup-deps.sh test installs axe-core)";
  testing_support::FixtureCollection images(0755);
  const cv::Vec3b colours[] = {{34, 139, 34}, {255, 255, 255}, {0, 0, 255}, {255, 0, 0},
                               {0, 165, 255}, {128, 0, 128},   {0, 0, 0},   {200, 200, 0},
                               {60, 20, 220}, {140, 230, 240}};
  for (int i = 0; i < 10; ++i)
    images.add(
        "photo " + std::to_string(i) + ".png",
        testing_support::pixelsImage(16, 16, {{colours[i], 150}, {colours[(i + 3) % 10], 106}}));
  // A red label on a white page (80%), whose page is left out: it is all
  // red to the search, among the first for the reds the page is left
  // asking.
  cv::Mat page = testing_support::flatImage(40, 40, {255, 255, 255});
  page(cv::Rect(10, 10, 16, 20)).setTo(cv::Scalar(0, 0, 255));
  images.add("label.png", page);
  serve_testing::ServerProcess server(
      images.dir.path(), {HUELOOM_RANK, "--serve", "127.0.0.1:0", "-s", images.store, "-l", "."});
  const std::string address = server.firstLine();
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << server.errors();
  const testing_support::RunResult run = testing_support::runCommand(
      images.dir.path(), {"node", HUELOOM_CHECK_SERVE_PAGE_JS, "--axe", kAxe, address});
  if (run.status == 77) GTEST_SKIP() << run.err;
  ASSERT_EQ(run.status, 0) << run.err;
  const Json r = Json::parse(run.out);

  EXPECT_EQ(r["loaded"]["chips"], 2);
  EXPECT_EQ(r["loaded"]["results"].size(), 10u);
  EXPECT_EQ(r["loaded"]["thumbnails"], 10) << "every thumbnail decoded";
  // Beside a chip is the name people give its colour (the survey's nearest),
  // not the word typed: #ff0000 is the survey's "fire engine red".
  EXPECT_EQ(r["typed"]["name"], "fire engine red");
  EXPECT_NE(r["typed"]["results"], r["loaded"]["results"]);
  EXPECT_EQ(r["misspelt"]["error"], "\"blu\" is not a colour name; did you mean \"blue\"?");
  EXPECT_EQ(r["misspelt"]["invalid"], "true");
  EXPECT_EQ(r["misspelt"]["address"], r["typed"]["address"]) << "no search for a misspelt colour";
  EXPECT_NE(r["dragged"]["before"], r["dragged"]["after"]);
  EXPECT_GE(r["dragged"]["distinctResults"], 2) << "the results change while the slider moves";
  EXPECT_EQ(r["liked"]["first"], "distance 0.00");
  EXPECT_EQ(r["back"]["chips"].size(), 2u);
  EXPECT_EQ(r["forward"]["address"], r["liked"]["address"]);

  std::set<std::string> reached;
  for (const Json& f : r["keyboard"]["focused"]) {
    reached.insert(f["what"].get<std::string>());
    EXPECT_TRUE(f["shows"].get<bool>()) << f.dump();
  }
  for (const char* control : {"picker", "text", "share", "remove", "add", "file", "distance",
                              "exclude", "open", "like", "use", "explain"})
    EXPECT_EQ(reached.count(control), 1u) << control << " is not reached by Tab";
  EXPECT_EQ(r["keyboard"]["enter"]["address"],
            "?image=" + std::to_string(r["keyboard"]["enter"]["id"].get<int>()));

  // Why? says what was left out as --explain does, and nothing where
  // nothing was.
  int labels = 0;
  for (const Json& why : r["why"]) {
    SCOPED_TRACE(why.dump());
    if (why["file"] == "label.png") {
      ++labels;
      EXPECT_EQ(why["leftOut"], "Left out: background #ffffff, 80%");
    } else {
      EXPECT_TRUE(why["leftOut"].is_null());
    }
  }
  EXPECT_EQ(labels, 1) << "the label is among the results shown: " << r["why"].dump();

  EXPECT_EQ(r["phone"]["overflow"], 0);
  EXPECT_EQ(r["zoomed"]["overflow"], 0);
  EXPECT_EQ(r["exceptions"].size(), 0u) << r["exceptions"].dump();
  EXPECT_EQ(r["violations"].size(), 0u) << r["violations"].dump();
  EXPECT_EQ(r["axe"].size(), 0u) << r["axe"].dump(1);
  // The one error logged before the policy's own test is the misspelt
  // colour's answer, 400, which the page shows beside the field.
  const int before = r["consoleBeforeProbe"];
  for (int i = 0; i < before; ++i) {
    const Json& entry = r["console"][i];
    if (entry["level"] != "error") continue;
    EXPECT_EQ(entry["url"].get<std::string>().find("/api/colour?c=blu"),
              entry["url"].get<std::string>().size() - 17)
        << entry.dump();
  }
  EXPECT_FALSE(r["csp"]["ran"].get<bool>()) << "an inline script ran";
  EXPECT_EQ(r["csp"]["violation"], "script-src-elem inline");
  for (const Json& url : r["requests"])
    EXPECT_EQ(url.get<std::string>().rfind(address.substr(0, address.find("/?")), 0), 0u)
        << "a request left the server: " << url;

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
}

}  // namespace
