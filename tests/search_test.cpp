// Candidate search and ranking on indexes laid out by hand.
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "palette_index.h"
#include "palette_index_peer.h"

namespace {

using Hueloom::ColorPercent;
using Hueloom::PaletteIndex;
using Hueloom::PaletteIndexPeer;
using Hueloom::SingleColor;

// An index of n images named p<id>.png whose percentages in bin `bin` are
// `percents` in list order; the image at position p has id n - 1 - p, so
// that positions and ids never coincide by accident. Every other bin holds
// 0 for all images.
void layOut(PaletteIndex& index, int bin, const std::vector<int>& percents) {
  // Both position tables below are filled from one list, so they agree on where each image stands
  // in a bin.
  const int n = static_cast<int>(percents.size());
  auto& names = PaletteIndexPeer::fileNames(index);
  auto& descriptors = PaletteIndexPeer::descriptors(index);
  auto& picIndex = PaletteIndexPeer::picIndex(index);
  auto& colorIndex = PaletteIndexPeer::colorIndex(index);
  names.clear();
  for (int id = 0; id < n; ++id) names.push_back("p" + std::to_string(id) + ".png");
  descriptors.assign(n, std::vector<int>(512, 0));
  picIndex.assign(512, {});
  // With no percents both tables still get their 512 lists, each of them empty. That is a
  // different state from a newly made index whose tables have not been laid out.
  colorIndex.assign(512, {});
  for (int b = 0; b < 512; ++b) {
    for (int p = 0; p < n; ++p) {
      const int percent = b == bin ? percents[p] : 0;
      // Descriptors are indexed by id while the lists go by position, so the id n - 1 - p is used
      // on both sides. With three images, position 0 holds id 2.
      descriptors[n - 1 - p][b] = percent;
      picIndex[b].push_back(SingleColor{percent, n - 1 - p});
    }
    // One entry is kept per run of equal percents, holding the position of the run's last image:
    // {0, 0, 3} gives (0, 1) and (3, 2). The test for the last position comes first so that p + 1
    // is not read past the end. Equal percents must be adjacent in the list, or a value would get
    // more than one run.
    for (int p = 0; p < n; ++p)
      if (p + 1 == n || picIndex[b][p + 1].colorPercent != picIndex[b][p].colorPercent)
        colorIndex[b].push_back(ColorPercent{picIndex[b][p].colorPercent, p});
  }
}

// Standard output of one searchHist call for a query of value d in bin.
std::string searchOne(PaletteIndex& index, int bin, int d) {
  // Only one bin can have weight, so the output holds at most one lookup and its lines can be
  // compared in full.
  std::vector<int> desc(512, 0);
  desc[bin] = d;
  std::vector<int> final;
  testing::internal::CaptureStdout();
  index.searchHist(desc, final);
  return testing::internal::GetCapturedStdout();
}

// The lines of text up to "candidate images are: " and the image names of
// the candidate lines after it (their distances left out).
struct Lookup {
  std::vector<std::string> lines;
  std::vector<std::string> candidates;
};

// Reads the output in two phases divided by the headings. Text before the first heading goes to
// lines, text after it to candidates, and the second heading ends the reading, so the ranking is
// not looked at here. The headings end in a space and must match exactly.
Lookup parse(const std::string& out) {
  Lookup result;
  std::istringstream in(out);
  std::string line;
  bool inCandidates = false;
  while (std::getline(in, line)) {
    if (line == "candidate images are: ") {
      inCandidates = true;
    } else if (line == "similar images are: ") {
      break;
    } else if (inCandidates) {
      // The names laid out above have no spaces, so the first space ends the name: "p3.png
      // 387.979" becomes "p3.png".
      result.candidates.push_back(line.substr(0, line.find(' ')));
    } else {
      result.lines.push_back(line);
    }
  }
  return result;
}

std::vector<int> repeat(int value, int count) { return std::vector<int>(count, value); }

// Joins the parts in the order given and does not sort them. The caller keeps the runs ascending.
std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::string> names(std::initializer_list<int> ids) {
  std::vector<std::string> result;
  for (int id : ids) result.push_back("p" + std::to_string(id) + ".png");
  return result;
}

// The expected lines list the percents of the runs visited. The run chosen is the last one not
// above the query, or the first run if all are above it; "get it" appears when a greater run ends
// the walk. For 2 the walk prints 0 and 1 and stops at 3, so last is 45 and the window is 43 to
// 46, which are ids 6 to 3. For 10 no run is greater, and position 50 is held at 49, which repeats
// id 0.
TEST(SearchHist, RunLookupAndClampedWindow) {
  // Runs (0, 41), (1, 45), (3, 47), (7, 49) over 50 images; the image at
  // position p has id 49 - p.
  PaletteIndex index;
  layOut(index, 5, concat({repeat(0, 42), repeat(1, 4), repeat(3, 2), repeat(7, 2)}));
  const struct {
    int d;
    std::vector<std::string> lines;
    std::vector<std::string> candidates;  // positions last-2 .. last+1
  } cases[] = {
      {2,
       {"query percent 2", "0", "1", "get it", "candidate groups:1"},
       names({6, 5, 4, 3})},  // positions 43..46
      {3,
       {"query percent 3", "0", "1", "3", "get it", "candidate groups:1"},
       names({4, 3, 2, 1})},  // 45..48
      {10,
       {"query percent 10", "0", "1", "3", "7", "candidate groups:1"},
       names({2, 1, 0, 0})},  // 47, 48, 49, 49
      {-5,
       {"query percent -5", "0", "get it", "candidate groups:1"},
       names({10, 9, 8, 7})},  // 39..42
  };
  for (const auto& c : cases) {
    const Lookup lookup = parse(searchOne(index, 5, c.d));
    EXPECT_EQ(lookup.lines, c.lines) << c.d;
    EXPECT_EQ(lookup.candidates, c.candidates) << c.d;
  }
}

// Small lists make both ends of the window clamp. With one image, positions -2, -1, 0 and 1 all
// become 0. With five equal images last is 4, so the window is 2, 3, 4, 4 and the ids are 2, 1, 0,
// 0.
TEST(SearchHist, SingleRunAndTinyIndexes) {
  const struct {
    std::vector<int> percents;  // in list order
    int d;
    std::vector<std::string> lines;
    std::vector<std::string> candidates;
  } cases[] = {
      // Every image at 20: one run ending at n - 1.
      {repeat(20, 5),
       10,
       {"query percent 10", "20", "get it", "candidate groups:1"},
       names({2, 1, 0, 0})},
      {repeat(20, 5), 30, {"query percent 30", "20", "candidate groups:1"}, names({2, 1, 0, 0})},
      // One image: its id four times.
      {{40}, 40, {"query percent 40", "40", "candidate groups:1"}, names({0, 0, 0, 0})},
      // Two images, last = 0: positions 0, 0, 0, 1.
      {{0, 50}, 10, {"query percent 10", "0", "get it", "candidate groups:1"}, names({1, 1, 1, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.percents) + ", query percent " + std::to_string(c.d));
    PaletteIndex index;
    layOut(index, 300, c.percents);
    const Lookup lookup = parse(searchOne(index, 300, c.d));
    EXPECT_EQ(lookup.lines, c.lines);
    EXPECT_EQ(lookup.candidates, c.candidates);
  }
}

// A bin with weight prints its query line even when it has no runs, but it adds no candidate
// group. A query with weight 0 everywhere prints no query line at all. Both headings are printed
// in either case.
TEST(SearchHist, EmptyIndexAndQueriesWithoutSearchedBins) {
  PaletteIndex index;
  layOut(index, 0, {});
  EXPECT_EQ(searchOne(index, 9, 25),
            "query percent 25\n"
            "candidate groups:0\n"
            "candidate images are: \n"
            "similar images are: \n");
  layOut(index, 0, {1, 2});
  EXPECT_EQ(searchOne(index, 9, 0),
            "candidate groups:0\n"
            "candidate images are: \n"
            "similar images are: \n");
}

// Equal fronts are taken together and give one entry, and the merge ends when either side runs
// out. Sorted, the third case is {3, 4, 7, 9} and {3, 5, 8, 8}: the two 3s give one 3, then come
// 4, 5, 7, 8, 8, and the 9 is left over. If one side is empty the other comes back in its own
// order.
TEST(GetVectorIntersection, MergesSortedFrontsAndDropsTheRest) {
  PaletteIndex index;
  const struct {
    std::vector<int> a, b, merged;
  } cases[] = {
      {{}, {7, 3, 9, 4}, {7, 3, 9, 4}},  // the first group, unsorted
      {{7, 3, 9, 4}, {}, {7, 3, 9, 4}},
      {{7, 3, 9, 4}, {5, 3, 8, 8}, {3, 4, 5, 7, 8, 8}},  // 9 is dropped
      {{1, 1, 1, 2}, {1, 1, 1, 2}, {1, 1, 1, 2}},
      {{2, 2, 2, 2}, {1, 1, 3, 3}, {1, 1, 2, 2, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " and " + ::testing::PrintToString(c.b));
    // The call may reorder its arguments, so it works on copies and the table stays as written.
    std::vector<int> a = c.a;
    std::vector<int> b = c.b;
    EXPECT_EQ(index.getVectorIntersection(a, b), c.merged);
  }
  std::vector<int> a{3, 1};
  std::vector<int> b{2, 0};
  index.getVectorIntersection(a, b);
  EXPECT_EQ(a, (std::vector<int>{1, 3}));  // sorted in place
  EXPECT_EQ(b, (std::vector<int>{0, 2}));
}

TEST(GetVectorIntersectionDeathTest, BothEmptyIsABrokenInvariant) {
  PaletteIndex index;
  std::vector<int> a;
  std::vector<int> b;
  // The message is matched as a regular expression, hence the escaped parentheses and bars.
  EXPECT_DEATH(index.getVectorIntersection(a, b),
               "invariant failed: a.size\\(\\)>0 \\|\\| b.size\\(\\)>0");
}

// The index is empty as well, yet the first call must fail on the query's own check. The second
// call must fail on the index tables, so x.png need not exist.
TEST(SearchDeathTest, QueriesCheckTheirPreconditions) {
  PaletteIndex index;
  std::map<int, int> empty;
  EXPECT_DEATH(index.search(empty), "invariant failed: q.size\\(\\)>0");
  EXPECT_DEATH(index.search(std::string("x.png")),
               "invariant failed: colorIndex.size\\(\\)>0 && picIndex.size\\(\\)>0");
}

TEST(SearchPalette, LastColourOfABinSetsIt) {
  // Black at 20 and a grey of 16 per channel at 30 both fall into bin 0;
  // the grey, the greater colour, is visited last.
  PaletteIndex index;
  // The three images are at 0, 30 and 50, so a query of 30 and a summed one of 50 would print
  // different lines: 50 would visit the last run and print no "get it".
  layOut(index, 0, {0, 30, 50});
  std::map<int, int> q{{0x000000, 20}, {0x101010, 30}};
  testing::internal::CaptureStdout();
  index.search(q);
  const Lookup lookup = parse(testing::internal::GetCapturedStdout());
  EXPECT_EQ(lookup.lines, (std::vector<std::string>{"rgb:0 0 0", "rgb:0 0 0", "query percent 30",
                                                    "0", "30", "get it", "candidate groups:1"}));

  // A colour of weight 0 still prints its bin, 255 / 32 = 7 for red, but leaves nothing to search.
  std::map<int, int> zero{{0xff0000, 0}};
  testing::internal::CaptureStdout();
  index.search(zero);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "rgb:7 0 0\n"
            "candidate groups:0\n"
            "candidate images are: \n"
            "similar images are: \n");
}

TEST(PrintResult, EveryCandidateThenDistinctDistancesLaterWins) {
  PaletteIndex index;
  // All descriptors start at zero and the lines below set single bins. Bins 1 and 8 are each one
  // step of 32 from bin 0, along different channels. Bin 511 is seven steps away in all three
  // channels: 224 times the root of 3, or 387.979.
  layOut(index, 0, {0, 0, 0, 0, 0, 0});
  auto& descriptors = PaletteIndexPeer::descriptors(index);
  descriptors[0][0] = 100;    // distance 0
  descriptors[1][1] = 100;    // 32
  descriptors[2][8] = 100;    // 32 as well
  descriptors[3][511] = 100;  // 387.979
  descriptors[4][0] = 30;     // 30 at distance 0, 20 at 32: 640 / 50
  descriptors[4][1] = 20;
  // descriptors[5] weighs nothing: infinitely far, ranked last
  std::vector<int> query(512, 0);
  query[0] = 100;
  // Image 5 is listed twice and must be printed twice among the candidates but once in the
  // ranking. Images 1 and 2 are both at 32, and only 2, the later one, stays in the ranking.
  std::vector<int> final{1, 0, 2, 3, 5, 5, 4};
  testing::internal::CaptureStdout();
  index.printResult(query, final);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "candidate images are: \n"
            "p1.png 32\n"
            "p0.png 0\n"
            "p2.png 32\n"
            "p3.png 387.979\n"
            "p5.png inf\n"
            "p5.png inf\n"
            "p4.png 12.8\n"
            "similar images are: \n"
            "p0.png 0\n"
            "p4.png 12.8\n"
            "p2.png 32\n"
            "p3.png 387.979\n"
            "p5.png inf\n");
}

// Only as much weight is moved as the lighter side holds, and the cost is divided by that amount.
// So 10 against 60 and 40 costs 0, since all 10 stay in bin 0. Bin 73 is one step from bin 0 in
// each channel, 55.4256 away, and moving 40 of 100 from there gives 22.17025. If either side has
// no weight above 0, the distance is infinite.
TEST(HistMatchDist, WorkedDistances) {
  PaletteIndex index;
  const struct {
    std::map<int, int> a, b;
    float distance;
  } cases[] = {
      {{{0, 100}}, {{0, 100}}, 0.0f},
      {{{5, 17}, {300, 40}}, {{5, 17}, {300, 40}}, 0.0f},
      {{{0, 100}}, {{1, 100}}, 32.0f},
      {{{0, 100}}, {{511, 100}}, 387.979381f},
      {{{0, 100}}, {{0, 30}, {1, 20}}, 12.8f},
      {{{0, 10}}, {{0, 60}, {1, 40}}, 0.0f},
      {{{0, 60}, {73, 40}}, {{0, 100}}, 22.170250f},
      {{}, {{0, 100}}, std::numeric_limits<float>::infinity()},
      {{{0, 100}}, {}, std::numeric_limits<float>::infinity()},
      {{{0, -20}}, {{0, 100}}, std::numeric_limits<float>::infinity()},
      {{{0, -20}, {1, 50}}, {{0, 50}}, 32.0f},  // a weight below 0 counts as 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " and " + ::testing::PrintToString(c.b));
    std::vector<int> a(512, 0);
    std::vector<int> b(512, 0);
    for (const auto& e : c.a) a[e.first] = e.second;
    for (const auto& e : c.b) b[e.first] = e.second;
    // Kept to show that the call leaves its first histogram as it was, including weights below 0.
    const std::vector<int> aBefore = a;
    EXPECT_FLOAT_EQ(index.histMatchDist(a, b), c.distance);
    EXPECT_EQ(a, aBefore);
  }
}

}  // namespace
