// Solid backgrounds through the installed hueloom-rank: clip-art on a page
// ranks as the clear original does, what was left out is said in every
// format that says it, --background keep counts it, the store keeps the
// two rules apart, and odd images (one colour, one pixel, a border half
// one colour, nothing visible inside a frame) stay themselves.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "rank_run.h"
#include "test_support.h"

namespace {

using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeFile;

// Three drawings on clear 120-pixel canvases, their edges smoothed as
// clip-art's are (alpha falls off over a pixel or two).
std::map<std::string, cv::Mat> drawings() {
  const auto canvas = [] { return cv::Mat(120, 120, CV_8UC4, cv::Scalar(0, 0, 0, 0)); };
  std::map<std::string, cv::Mat> all;
  cv::Mat apple = canvas();
  cv::circle(apple, {60, 66}, 44, cv::Scalar(30, 30, 210, 255), cv::FILLED, cv::LINE_AA);
  cv::ellipse(apple, {72, 20}, {16, 7}, -30, 0, 360, cv::Scalar(40, 160, 40, 255), cv::FILLED,
              cv::LINE_AA);
  all["apple"] = apple;
  cv::Mat sun = canvas();
  for (int k = 0; k < 8; ++k) {
    const double a = k * CV_PI / 4;
    cv::line(sun, {60, 60},
             {60 + static_cast<int>(55 * std::cos(a)), 60 + static_cast<int>(55 * std::sin(a))},
             cv::Scalar(0, 140, 255, 255), 6, cv::LINE_AA);
  }
  cv::circle(sun, {60, 60}, 34, cv::Scalar(30, 220, 250, 255), cv::FILLED, cv::LINE_AA);
  all["sun"] = sun;
  cv::Mat drop = canvas();
  const std::vector<cv::Point> outline = {{60, 8},   {92, 70},  {84, 100},
                                          {60, 112}, {36, 100}, {28, 70}};
  cv::fillPoly(drop, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(200, 90, 20, 255),
               cv::LINE_AA);
  cv::circle(drop, {48, 82}, 9, cv::Scalar(250, 210, 150, 255), cv::FILLED, cv::LINE_AA);
  all["drop"] = drop;
  return all;
}

// The drawing composited by its alpha onto a page of colour (B, G, R), with
// a margin of 20 pixels all round, as a product shot or a scan puts it.
cv::Mat onPage(const cv::Mat& drawing, const cv::Scalar& colour) {
  cv::Mat page(drawing.rows + 40, drawing.cols + 40, CV_8UC3, colour);
  for (int y = 0; y < drawing.rows; ++y)
    for (int x = 0; x < drawing.cols; ++x) {
      const cv::Vec4b p = drawing.at<cv::Vec4b>(y, x);
      cv::Vec3b& to = page.at<cv::Vec3b>(y + 20, x + 20);
      for (int c = 0; c < 3; ++c)
        to[c] = static_cast<uchar>((p[c] * p[3] + to[c] * (255 - p[3]) + 127) / 255);
    }
  return page;
}

// The results of each query in the JSON Lines of a run: (path, distance).
std::vector<std::vector<std::pair<std::string, double>>> resultsOf(const std::string& jsonLines) {
  std::vector<std::vector<std::pair<std::string, double>>> all;
  std::istringstream in(jsonLines);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::pair<std::string, double>> results;
    const nlohmann::json parsed = nlohmann::json::parse(line);
    for (const auto& result : parsed["results"])
      results.emplace_back(result["path"].get<std::string>(), result["distance"].get<double>());
    all.push_back(results);
  }
  return all;
}

std::string nameOf(const std::string& path) { return path.substr(0, path.find('-')); }

TEST(RankBackground, ClipArtOnAPageRanksAsTheClearOriginalDoes) {
  TempDir dir;
  const struct {
    const char* name;
    cv::Scalar colour;  // B, G, R
  } pages[] = {{"white", cv::Scalar(255, 255, 255)},
               {"lightgrey", cv::Scalar(211, 211, 211)},
               {"black", cv::Scalar(0, 0, 0)},
               {"seagreen", cv::Scalar(87, 139, 46)}};
  std::string list;
  std::vector<std::string> originals;
  for (const auto& [name, drawing] : drawings()) {
    const std::string clear = name + "-clear.png";
    cv::imwrite(dir.file(clear), drawing);
    originals.push_back(clear);
    list += clear + "\n";
    for (const auto& page : pages) {
      const std::string file = name + "-on-" + page.name + ".png";
      cv::imwrite(dir.file(file), onPage(drawing, page.colour));
      list += file + "\n";
    }
  }
  writeFile(dir.file("pics.txt"), list);
  // The drawings' own colours, in the order of their names (apple, drop,
  // sun).
  const std::vector<std::string> palettes = {"#d21e1e:85;#28a028:5", "#1450c8:85;#96d2fa:5",
                                             "#fadc1e:60;#ff8c00:20"};
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "--background keep" : "backgrounds ignored");
    std::vector<std::string> argv = {"-f", "json", "-k", "5"};
    if (keep) argv.insert(argv.end(), {"--background", "keep"});
    argv.insert(argv.end(), originals.begin(), originals.end());
    for (const std::string& p : palettes) argv.insert(argv.end(), {"-p", p});
    const RunResult r = rank(dir.path(), argv);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto results = resultsOf(r.out);
    ASSERT_EQ(results.size(), originals.size() + palettes.size());
    for (std::size_t q = 0; q < originals.size(); ++q) {
      // Each drawing's nearest five are itself and its four pages, at
      // nearly no distance: what differs is the few pixels of its smoothed
      // edge, mixed with the page. Counted, the pages are far.
      const std::string name = nameOf(originals[q]);
      for (const auto& [path, distance] : results[q]) {
        EXPECT_EQ(nameOf(path), name) << path;
        if (keep && path != originals[q]) {
          EXPECT_GT(distance, 10) << path;
        } else {
          EXPECT_LT(distance, 3) << path;
        }
      }
      // A palette made of the drawing's colours finds it on every page.
      if (!keep) {
        for (const auto& [path, distance] : results[originals.size() + q])
          EXPECT_EQ(nameOf(path), nameOf(originals[q])) << palettes[q] << " " << path;
      }
    }
  }
}

TEST(RankBackground, WhatWasLeftOutIsSaidByExplainJsonAndTheSheet) {
  TempDir dir;
  cv::Mat page(40, 40, CV_8UC3, cv::Scalar(255, 255, 255));
  page(cv::Rect(10, 10, 20, 20)).setTo(cv::Scalar(0, 0, 200));  // 25% red on a white page
  cv::imwrite(dir.file("page.png"), page);
  cv::imwrite(dir.file("plain.png"), cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 0, 200)));
  writeFile(dir.file("pics.txt"), "page.png\nplain.png\n");

  const RunResult text = rank(dir.path(), {"-e", "page.png", "-k", "2"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "query 1: image page.png\n"
            "  left out: background #ffffff, 75%\n"
            "1  0  page.png\n"
            "   left out: background #ffffff, 75%\n"
            "   100%  #d01010 -> #d01010  0\n"
            "2  0  plain.png\n"
            "   100%  #d01010 -> #d01010  0\n");
  // Without --explain, text is as it always was.
  EXPECT_EQ(rank(dir.path(), {"page.png", "-k", "2"}).out,
            "query 1: image page.png\n1  0  page.png\n2  0  plain.png\n");

  const RunResult json = rank(dir.path(), {"-f", "json", "page.png", "-k", "2"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\"query\":1,\"kind\":\"image\",\"source\":\"page.png\",\"background\":{\"colour\":"
            "\"#ffffff\",\"percent\":75.0},\"results\":[{\"rank\":1,\"distance\":0,\"path\":"
            "\"page.png\",\"size\":[40,40],\"background\":{\"colour\":\"#ffffff\",\"percent\":"
            "75.0},\"colours\":[[\"#d01010\",100]]},{\"rank\":2,\"distance\":0,\"path\":"
            "\"plain.png\",\"size\":[10,10],\"colours\":[[\"#d01010\",100]]}]}\n");

  const RunResult html =
      rank(dir.path(), {"-f", "html", "-o", "sheet.html", "page.png", "-k", "2"});
  ASSERT_EQ(html.status, 0) << html.err;
  const std::string sheet = testing_support::readFile(dir.file("sheet.html"));
  // The query's and the result's; plain.png has nothing to say.
  EXPECT_EQ(testing_support::occurrences(sheet, "left out: background #ffffff, 75%"), 2u);

  // Counted, the page is the image's colours, and nothing is said.
  const RunResult kept =
      rank(dir.path(), {"--background", "keep", "-f", "json", "-e", "page.png", "-k", "1"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out.find("background"), std::string::npos) << kept.out;
  EXPECT_NE(kept.out.find("[\"#f0f0f0\",75],[\"#d01010\",25]"), std::string::npos) << kept.out;
}

// The store holds each entry's rule: a run of either rule through it gives
// what the same run gives without it.
TEST(RankBackground, TheStoreGivesEachRuleItsOwnDescriptors) {
  TempDir dir;
  cv::Mat page(40, 40, CV_8UC3, cv::Scalar(255, 255, 255));
  page(cv::Rect(10, 10, 20, 20)).setTo(cv::Scalar(0, 0, 200));
  cv::imwrite(dir.file("page.png"), page);
  cv::imwrite(dir.file("plain.png"), cv::Mat(10, 10, CV_8UC3, cv::Scalar(200, 0, 0)));
  testing_support::setTime(dir.file("page.png"), testing_support::kPast);
  testing_support::setTime(dir.file("plain.png"), testing_support::kPast);
  writeFile(dir.file("pics.txt"), "page.png\nplain.png\n");
  for (const char* rule : {"ignore", "keep", "ignore", "keep"}) {
    SCOPED_TRACE(rule);
    const std::vector<std::string> args = {"--background", rule,    "-f", "json",
                                           "-p",           "white", "-k", "2"};
    std::vector<std::string> stored = args;
    stored.insert(stored.end(), {"--store", "store.db"});
    const RunResult with = rank(dir.path(), stored), without = rank(dir.path(), args);
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);
  }
}

// Images at the edges of the rule give clear answers: a one-colour image,
// one pixel, a border half one colour and a page around nothing visible
// keep their pixels; an image with no visible pixel says so.
TEST(RankBackground, OddImagesStayThemselves) {
  TempDir dir;
  cv::imwrite(dir.file("swatch.png"), cv::Mat(30, 30, CV_8UC3, cv::Scalar(0, 0, 200)));
  cv::imwrite(dir.file("pixel.png"), cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 200)));
  cv::Mat half(30, 30, CV_8UC3, cv::Scalar(255, 255, 255));
  half(cv::Rect(15, 0, 15, 30)).setTo(cv::Scalar(0, 0, 200));
  cv::imwrite(dir.file("half.png"), half);
  cv::Mat framed(30, 30, CV_8UC4, cv::Scalar(255, 255, 255, 255));
  framed(cv::Rect(3, 3, 24, 24)).setTo(cv::Scalar(0, 0, 0, 0));
  cv::imwrite(dir.file("framed.png"), framed);
  cv::imwrite(dir.file("clear.png"), cv::Mat(8, 8, CV_8UC4, cv::Scalar(255, 255, 255, 0)));
  const RunResult r = rank(dir.path(), {"--palette-of", "-f", "json", "swatch.png", "pixel.png",
                                        "half.png", "framed.png", "clear.png"});
  EXPECT_EQ(r.status, 1) << r.err;  // clear.png has no palette
  EXPECT_EQ(r.out,
            "{\"path\":\"swatch.png\",\"palette\":\"d01010:100\",\"colours\":[{\"colour\":"
            "\"#d01010\",\"percent\":100,\"name\":\"red\"}]}\n"
            "{\"path\":\"pixel.png\",\"palette\":\"d01010:100\",\"colours\":[{\"colour\":"
            "\"#d01010\",\"percent\":100,\"name\":\"red\"}]}\n"
            "{\"path\":\"half.png\",\"palette\":\"ffffff:50;d01010:50\",\"colours\":[{\"colour\":"
            "\"#ffffff\",\"percent\":50,\"name\":\"white\"},{\"colour\":\"#d01010\",\"percent\":"
            "50,\"name\":\"red\"}]}\n"
            "{\"path\":\"framed.png\",\"palette\":\"ffffff:100\",\"colours\":[{\"colour\":"
            "\"#ffffff\",\"percent\":100,\"name\":\"white\"}]}\n");
  EXPECT_EQ(r.err,
            "warning: image \"clear.png\" has no visible pixel (all are more than half "
            "transparent); it has no palette\n");
}

}  // namespace
