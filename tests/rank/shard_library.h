// A small library for the tests of shards (shards_cli_test.cpp, and the
// MPI program's in shards/): images with ties (the same colours under
// several names), pages whose solid background is left out (one also a
// query image, and shipped at two sizes: copies of one picture), a file that is no image, listed out of byte order; the
// stores its list is indexed into, whole and split, made by the installed
// hueloom-rank.
#ifndef HUELOOM_TESTS_RANK_SHARD_LIBRARY_H_
#define HUELOOM_TESTS_RANK_SHARD_LIBRARY_H_

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "test_support.h"

class ShardLibrary : public testing_support::FixtureCollection {
 public:
  explicit ShardLibrary(const std::string& rank) : FixtureCollection(0755), rank_(rank) {
    using testing_support::flatImage;
    using testing_support::pixelsImage;
    // Names out of byte order, and three colours each under several names,
    // so that a first k cuts through ties.
    for (const char* name : {"z red.bmp", "a/red.bmp", "m red.bmp", "b red.bmp"})
      add(name, flatImage(4, 4, {0, 0, 255}));
    for (const char* name : {"y/navy.bmp", "c navy.bmp", "x navy.bmp"})
      add(name, flatImage(4, 4, {128, 0, 0}));
    add("white.bmp", flatImage(2, 2, {255, 255, 255}));
    add("d/mixed.bmp", pixelsImage(4, 4, {{{255, 0, 0}, 8}, {{0, 255, 0}, 8}}));
    add("e mixed.bmp", pixelsImage(4, 4, {{{255, 0, 0}, 8}, {{0, 255, 0}, 8}}));
    add("pink.bmp", pixelsImage(4, 4, {{{180, 105, 255}, 12}, {{255, 255, 255}, 4}}));
    add("query.bmp", pixelsImage(4, 4, {{{0, 0, 250}, 10}, {{0, 0, 100}, 6}}));
    // A blue square on white, and a red one on grey, each with a margin.
    cv::Mat page(12, 12, CV_8UC3, cv::Scalar(255, 255, 255));
    page(cv::Rect(3, 3, 6, 6)).setTo(cv::Scalar(200, 0, 0));
    add("f page.png", page);
    cv::Mat twice;  // a copy of one picture at another size
    cv::resize(page, twice, cv::Size(), 2, 2, cv::INTER_NEAREST);
    add("f page_24x24.png", twice);
    cv::Mat grey(10, 10, CV_8UC3, cv::Scalar(190, 190, 190));
    grey(cv::Rect(2, 3, 5, 5)).setTo(cv::Scalar(0, 0, 255));
    add("g grey page.png", grey);
    testing_support::writeFile(path("notes.txt"), "not an image\n");
    testing_support::setTime(path("notes.txt"), testing_support::kPast);
    list = {"z red.bmp",  "white.bmp",   "y/navy.bmp",      "a/red.bmp",  "notes.txt",
            "m red.bmp",  "c navy.bmp",  "pink.bmp",        "b red.bmp",  "d/mixed.bmp",
            "x navy.bmp", "e mixed.bmp", "g grey page.png", "f page.png", "f page_24x24.png"};
    listFile = writeApart("list.txt", testing_support::listText(list));
    queriesFile = writeApart("queries.txt", "red\nnavy = 000080:70;ffffff:30\nwhite:50\n");
  }

  // The program with args, in the images' folder.
  testing_support::RunResult run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{rank_};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::ChildProcess(dir.path(), argv).wait();
  }

  // The list indexed into the store file, or shard K of N of it, with
  // the options more.
  void index(const std::string& file, std::size_t k = 0, std::size_t n = 0,
             const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args{"-l", listFile, "-s", file, "-j", "2"};
    args.insert(args.end(), more.begin(), more.end());
    if (n != 0) args.insert(args.end(), {"--shard", std::to_string(k) + "/" + std::to_string(n)});
    const testing_support::RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The stores' entries, every column, in key order.
  static std::vector<std::string> entries(const std::vector<std::string>& stores) {
    std::vector<std::string> rows;
    for (const std::string& store : stores)
      for (std::string& row : testing_support::sql(
               store,
               "SELECT hex(path), size, mtime_ns, decoded, hex(note), hex(bins), rule, "
               "background, left_out FROM image"))
        rows.push_back(std::move(row));
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The query arguments: the query images and the queries file, k results.
  std::vector<std::string> queries(const std::string& k = "4") const {
    return {path("query.bmp"), path("f page.png"), "-q", queriesFile, "-k", k};
  }

  std::string listFile, queriesFile;

 private:
  std::string rank_;
};

#endif  // HUELOOM_TESTS_RANK_SHARD_LIBRARY_H_
