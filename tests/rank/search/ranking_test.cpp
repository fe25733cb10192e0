// The exact ranking against a brute-force ranking, under every distance
// (under rgb by histMatchDist), on small collections with duplicates, ties,
// empty and undecoded images, with every bound and sieve; and what palettes
// mean under the default.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/reporter.h"
#include "gendescriptor.h"
#include "palette_index.h"
#include "rank/search/explain.h"
#include "rank/search/ranking.h"
#include "search_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define RANK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RANK_TEST_ASAN 1
#endif
#endif

namespace {

using Hueloom::Collection;
using Hueloom::Distance;
using Hueloom::GroundDistance;
using Hueloom::Match;
using Hueloom::Query;
using Hueloom::SearchOptions;
using Hueloom::SearchStats;

using search_fixture::bruteForce;
using search_fixture::Fixture;
using search_fixture::makeFixture;
using search_fixture::randomDescriptor;
using search_fixture::show;

#ifndef RANK_TEST_ASAN
// Bytes of address space this process has mapped, what RLIMIT_AS limits.
rlim_t mappedBytes() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}
#endif

TEST(Ranking, EqualsBruteForceForEveryDistanceTopThreadCountAndBound) {
  for (Distance distance : {Distance::kRgb, Distance::kPerceptual})
    for (unsigned seed : {1u, 2u, 3u}) {
      const Fixture f = makeFixture(seed);
      std::vector<std::vector<Match>> expected;
      for (const auto& q : f.queries) expected.push_back(bruteForce(f, q, distance));
      for (std::size_t top : {0, 1, 2, 5, 12, 48, 200}) {
        for (unsigned threads : {1u, 3u, 8u}) {
          for (bool bound : {true, false}) {
            SearchOptions options;
            options.ground = &GroundDistance::of(distance);
            options.top = top;
            options.threads = threads;
            options.lowerBound = bound;
            SearchStats stats;
            const auto got = rankQueries(f.collection, f.queries, options, &stats);
            ASSERT_EQ(got.size(), f.queries.size());
            for (std::size_t q = 0; q < f.queries.size(); ++q) {
              std::vector<Match> want = expected[q];
              if (top != 0 && want.size() > top) want.resize(top);
              ASSERT_EQ(show(got[q]), show(want))
                  << Hueloom::distanceName(distance) << " seed " << seed << " query " << q
                  << " top " << top << " threads " << threads << " bound " << bound;
              for (std::size_t k = 0; k < want.size(); ++k) {  // bit for bit
                ASSERT_EQ(std::memcmp(&got[q][k].distance, &want[k].distance, 4), 0);
              }
            }
            if (!bound) {
              EXPECT_EQ(stats.skipped, 0u);
            }
          }
        }
      }
    }
}

// A thread the system refuses (here for want of address space for its
// stack; a process or thread limit refuses it the same way) leaves its
// share to the others, in the end to the calling thread: the same results,
// and one warning. The cases are the hunt's: std::system_error ended the
// run after every image had been decoded.
TEST(Ranking, ThreadsTheSystemRefusesCostNoResult) {
#ifdef RANK_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer's shadow memory fills the address space; "
                  "no limit of it can be set to refuse a thread";
#else
  const Fixture f = makeFixture(4);
  SearchOptions options;
  options.top = 5;
  options.threads = 1;
  const auto expected = rankQueries(f.collection, f.queries, options);
  Hueloom::RecordingReporter reporter;
  options.threads = 8;
  options.reporter = &reporter;

  pthread_attr_t attributes;
  std::size_t stack = 0;
  ASSERT_EQ(pthread_getattr_default_np(&attributes), 0);
  pthread_attr_getstacksize(&attributes, &stack);
  pthread_attr_destroy(&attributes);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
  const rlimit tight{mappedBytes() + stack / 2, before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  const auto got = rankQueries(f.collection, f.queries, options);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);

  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t q = 0; q < got.size(); ++q) EXPECT_EQ(show(got[q]), show(expected[q])) << q;
  // How many start depends on the stacks of ended threads the C library
  // keeps for reuse, which need no new mapping.
  ASSERT_EQ(reporter.messages().size(), 1u) << reporter.text();
  const std::string head =
      "the system refused a thread for the search (Resource temporarily "
      "unavailable); searched on ";
  const std::string tail = " of the 8 threads asked";
  const std::string& text = reporter.messages()[0].text;
  ASSERT_GT(text.size(), head.size() + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_LT(std::stoi(text.substr(head.size())), 8) << text;
#endif
}

TEST(Ranking, LowerBoundSkipsMostImagesOfALargeCollection) {
  std::mt19937 rng(9);
  Collection collection;
  for (int i = 0; i < 3000; ++i) collection.add(randomDescriptor(rng, 1 + i % 30), true);
  // A palette short of 100 has a rest under the default distance.
  const std::vector<Query> queries = {
      Query{collection.descriptor(17), false},
      Query{paletteDescriptor({{0x2040e0, 60}, {0xf0f0f0, 30}}), true},
      Query{paletteDescriptor({{0x2040e0, 40}}), true}};
  for (Distance distance : {Distance::kRgb, Distance::kPerceptual}) {
    SCOPED_TRACE(Hueloom::distanceName(distance));
    SearchOptions bounded, exhaustive;
    bounded.ground = exhaustive.ground = &GroundDistance::of(distance);
    bounded.threads = exhaustive.threads = 4;
    exhaustive.lowerBound = false;
    SearchStats stats;
    const auto got = rankQueries(collection, queries, bounded, &stats);
    const auto want = rankQueries(collection, queries, exhaustive);
    for (std::size_t q = 0; q < queries.size(); ++q) EXPECT_EQ(show(got[q]), show(want[q]));
    EXPECT_EQ(stats.emds + stats.skipped, 3u * 3000u);
    EXPECT_GT(stats.skipped, stats.emds);
  }
}

// Groups of many blocks (Collection), so that every sieve sees full and
// partial blocks and runs of every length: on one thread each leaves out
// exactly the images the bounds do without the early exit, and all rank
// as the exhaustive search.
TEST(Ranking, EverySieveLeavesOutWhatTheBoundsDo) {
  std::mt19937 rng(11);
  Collection collection;
  for (int i = 0; i < 4000; ++i) {
    std::vector<int> d = randomDescriptor(rng, 1 + i % 7 + (i % 97 == 0 ? 40 : 0));
    if (i % 5 == 0)  // some images weigh less than 100
      for (int& v : d) v = v / 2;
    collection.add(d, true);
  }
  const std::vector<Query> queries = {
      Query{collection.descriptor(17), false},
      Query{paletteDescriptor({{0x2040e0, 60}, {0xf0f0f0, 30}}), true},
      Query{paletteDescriptor({{0x804020, 50}, {0x10c010, 50}}), true},
      Query{paletteDescriptor({{0x2040e0, 40}}), true}};
  for (Distance distance : {Distance::kRgb, Distance::kPerceptual}) {
    SCOPED_TRACE(Hueloom::distanceName(distance));
    SearchOptions exhaustive;
    exhaustive.ground = &GroundDistance::of(distance);
    exhaustive.lowerBound = false;
    const auto want = rankQueries(collection, queries, exhaustive);
    SearchStats late;
    SearchOptions options;
    options.ground = &GroundDistance::of(distance);
    options.earlyExit = false;
    const auto exitLate = rankQueries(collection, queries, options, &late);
    for (std::size_t q = 0; q < queries.size(); ++q) EXPECT_EQ(show(exitLate[q]), show(want[q]));
    EXPECT_GT(late.skipped, 3u * late.emds);
    options.earlyExit = true;
    for (unsigned lanes : {16u, 8u, 0u}) {  // as many as this processor runs
      SCOPED_TRACE(lanes);
      options.sieveLanes = lanes;
      SearchStats early;
      const auto got = rankQueries(collection, queries, options, &early);
      for (std::size_t q = 0; q < queries.size(); ++q) EXPECT_EQ(show(got[q]), show(want[q]));
      EXPECT_EQ(early.skipped, late.skipped);
      EXPECT_EQ(early.emds, late.emds);
    }
  }
}

// Every subset of the bounds, with the early exit on and off, keeps the
// brute-force ranking; on one thread the early exit leaves out exactly the
// images the greatest bound does, with either sieve (where the processor
// has the vector one); and each bound alone leaves out some images (under
// the perceptual distance, whose palettes have a rest).
TEST(Ranking, EveryBoundAloneOrTogetherWithAndWithoutTheEarlyExitIsExact) {
  std::map<unsigned, std::uint64_t> skippedAlone;
  for (Distance distance : {Distance::kRgb, Distance::kPerceptual})
    for (unsigned seed : {6u, 7u}) {
      const Fixture f = makeFixture(seed);
      std::vector<std::vector<Match>> expected;
      for (const auto& q : f.queries) expected.push_back(bruteForce(f, q, distance));
      for (unsigned bounds = 1; bounds <= Hueloom::kEveryBound; ++bounds) {
        for (std::size_t top : {1, 3, 10}) {
          SearchStats early, eight, portable, late;
          for (SearchStats* stats : {&early, &eight, &portable, &late}) {
            SearchOptions options;
            options.ground = &GroundDistance::of(distance);
            options.top = top;
            options.bounds = bounds;
            options.earlyExit = stats != &late;
            options.sieveLanes = stats == &early ? 16 : stats == &eight ? 8 : 0;
            const auto got = rankQueries(f.collection, f.queries, options, stats);
            for (std::size_t q = 0; q < f.queries.size(); ++q) {
              std::vector<Match> want = expected[q];
              if (want.size() > top) want.resize(top);
              ASSERT_EQ(show(got[q]), show(want))
                  << Hueloom::distanceName(distance) << " seed " << seed << " query " << q
                  << " bounds " << bounds << " top " << top << " early " << options.earlyExit
                  << " lanes " << options.sieveLanes;
            }
          }
          EXPECT_EQ(early.skipped, late.skipped) << bounds;
          EXPECT_EQ(early.emds, late.emds) << bounds;
          EXPECT_EQ(eight.skipped, late.skipped) << bounds;
          EXPECT_EQ(eight.emds, late.emds) << bounds;
          EXPECT_EQ(portable.skipped, late.skipped) << bounds;
          EXPECT_EQ(portable.emds, late.emds) << bounds;
          if (distance == Distance::kPerceptual) skippedAlone[bounds] += early.skipped;
        }
      }
    }
  for (unsigned bound = 1; bound <= Hueloom::kEveryBound; bound <<= 1)
    EXPECT_GT(skippedAlone[bound], 0u) << "bound " << bound;
}

// Images p% pure blue (or red), the rest mid grey: under the default
// distance a palette's shares are the shares asked for, the rest of 100
// being other colours.
TEST(Ranking, PaletteSharesMeanWhatTheySay) {
  struct Mix {
    std::string name;
    int blue, red, grey;
  };
  auto rankMixes = [](const std::vector<Mix>& mixes, const std::map<int, int>& palette) {
    Collection collection;
    for (const Mix& m : mixes) {
      collection.add(paletteDescriptor({{0x0000ff, m.blue}, {0xff0000, m.red}, {0x808080, m.grey}}),
                     true);
    }
    SearchOptions options;
    options.top = 0;
    const auto r = rankQueries(collection, {Query{paletteDescriptor(palette), true}}, options);
    std::vector<std::pair<std::string, float>> ranked;
    for (const Match& m : r[0]) ranked.emplace_back(mixes[m.image].name, m.distance);
    return ranked;
  };
  const std::vector<Mix> blues = {{"0", 0, 0, 100},
                                  {"25", 25, 0, 75},
                                  {"50", 50, 0, 50},
                                  {"75", 75, 0, 25},
                                  {"100", 100, 0, 0}};
  // Each case: the palette, then its ranking as groups: every image of a
  // group strictly nearer than every image of the next.
  struct Case {
    std::map<int, int> palette;
    std::vector<Mix> mixes;
    std::vector<std::vector<std::string>> groups;
  };
  const std::vector<Case> cases = {
      {{{0x0000ff, 50}}, blues, {{"50"}, {"25", "75"}, {"0", "100"}}},
      {{{0x0000ff, 100}}, blues, {{"100"}, {"75"}, {"50"}, {"25"}, {"0"}}},
      {{{0x0000ff, 25}}, blues, {{"25"}, {"0", "50", "75", "100"}}},
      {{{0x0000ff, 50}, {0xff0000, 50}},
       {{"blue", 100, 0, 0},
        {"red", 0, 100, 0},
        {"50/50", 50, 50, 0},
        {"grey", 0, 0, 100},
        {"blue/grey", 50, 0, 50},
        {"75/25", 75, 25, 0}},
       {{"50/50"}, {"blue", "red", "grey", "blue/grey", "75/25"}}},
  };
  for (const Case& c : cases) {
    const auto ranked = rankMixes(c.mixes, c.palette);
    std::map<std::string, float> distance;
    std::string shown;
    for (const auto& [name, d] : ranked) {
      distance[name] = d;
      shown += name + ":" + std::to_string(d) + " ";
    }
    SCOPED_TRACE(shown);
    ASSERT_EQ(ranked.size(), c.mixes.size());
    EXPECT_EQ(ranked[0].second, 0.0f);
    if (c.palette == std::map<int, int>{{0x0000ff, 50}}) {
      // As the man page works them out: blue and grey lie beyond the cap.
      EXPECT_FLOAT_EQ(distance.at("25"), 7.5f);
      EXPECT_FLOAT_EQ(distance.at("75"), 7.5f);
      EXPECT_FLOAT_EQ(distance.at("0"), 15.0f);
      EXPECT_FLOAT_EQ(distance.at("100"), 15.0f);
    }
    for (std::size_t g = 0; g + 1 < c.groups.size(); ++g)
      for (const std::string& nearer : c.groups[g])
        for (const std::string& farther : c.groups[g + 1])
          EXPECT_LT(distance.at(nearer), distance.at(farther)) << nearer << " vs " << farther;
  }
}

// An image whose shares add up to less than 100 by truncation takes the
// whole query under the default distance: it is as far as the same picture
// whose shares add up to 100, never nearer for the units it lacks (it was,
// when the solver moved only what the image weighs); rgb keeps hueloom's
// partial matching.
TEST(Ranking, TruncatedSharesTakeTheWholeQuery) {
  // Each case: the whole picture, the same picture as truncation leaves
  // it, and a query that asks for what it lacks.
  struct Case {
    const char* name;
    std::map<int, int> whole, truncated;
    Query query;
    bool scaled;  // against both images
  };
  const std::map<int, int> redWhite = {{0xff0000, 50}, {0xffffff, 50}};
  const std::vector<Case> cases = {
      {"palette of 100",
       redWhite,
       {{0xff0000, 49}, {0xffffff, 49}},
       Query{paletteDescriptor({{0xff0000, 40}, {0xffffff, 60}}), true},
       true},
      {"palette of 100, one colour",
       {{0xffffff, 100}},
       {{0xffffff, 97}},
       Query{paletteDescriptor({{0xff0000, 40}, {0xffffff, 60}}), true},
       true},
      {"palette with a rest the image cannot fill",
       redWhite,
       {{0xff0000, 45}, {0xffffff, 45}},
       Query{paletteDescriptor({{0xff0000, 30}, {0x0000ff, 65}}), true},
       false},
      {"image query",
       redWhite,
       {{0xff0000, 48}, {0xffffff, 48}},
       Query{paletteDescriptor({{0xff0000, 20}, {0xffffff, 70}, {0x00ff00, 10}}), false},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collection collection;
    collection.add(paletteDescriptor(c.truncated), true);  // first: ties favour it
    collection.add(paletteDescriptor(c.whole), true);
    SearchOptions options;
    options.top = 0;
    const auto perceptual = rankQueries(collection, {c.query}, options)[0];
    ASSERT_EQ(perceptual.size(), 2u);
    std::map<std::uint32_t, float> distance;
    for (const Match& m : perceptual) distance[m.image] = m.distance;
    // Scaled, the two are one problem; a rest that takes what the whole
    // image has beyond the palette asks a little more of it.
    EXPECT_GE(distance[0], distance[1] * (1 - 1e-6));
    if (c.scaled) {
      EXPECT_NEAR(distance[0], distance[1], 1e-6 * std::max(1.0f, distance[1]));
    }
    const std::vector<int> truncated = paletteDescriptor(c.truncated);
    const std::vector<int> whole = paletteDescriptor(c.whole);
    const GroundDistance& ground = GroundDistance::of(Distance::kPerceptual);
    // The flow moves every unit of the image, all of the query scaled.
    double moved = 0;
    for (const auto& f : Hueloom::explainMatch(c.query, truncated, ground).flows) moved += f.amount;
    double weight = 0;
    for (const auto& [rgb, share] : c.truncated) weight += share;
    EXPECT_NEAR(moved, weight, 1e-3);
    // Under rgb, hueloom's distance, which moves what the lighter side weighs.
    options.ground = &GroundDistance::of(Distance::kRgb);
    const auto rgb = rankQueries(collection, {c.query}, options)[0];
    Hueloom::PaletteIndex index;
    std::vector<int> q = c.query.values;
    for (const Match& m : rgb) {
      std::vector<int> d = m.image == 0 ? truncated : whole;
      EXPECT_EQ(m.distance, index.histMatchDist(q, d));
    }
  }
}

// The newcomer's solid swatches: greens before greys for forest green,
// steel blue before a dark grey for navy.
TEST(Ranking, SolidSwatchesRankAsPeopleSeeThem) {
  const std::vector<int> swatches = {0x4a4a4a, 0x777777, 0x29ab87, 0x0b3d0b, 0x4682b4};
  Collection collection;
  for (int rgb : swatches) collection.add(paletteDescriptor({{rgb, 100}}), true);
  SearchOptions options;
  options.top = 0;
  auto order = [&](int rgb) {
    const auto r = rankQueries(collection, {Query{paletteDescriptor({{rgb, 100}}), true}}, options);
    std::map<int, std::size_t> rank;
    for (std::size_t k = 0; k < r[0].size(); ++k) rank[swatches[r[0][k].image]] = k;
    return rank;
  };
  const auto green = order(0x228b22);
  for (int g : {0x29ab87, 0x0b3d0b})
    for (int grey : {0x4a4a4a, 0x777777}) EXPECT_LT(green.at(g), green.at(grey)) << std::hex << g;
  const auto navy = order(0x000080);
  EXPECT_LT(navy.at(0x4682b4), navy.at(0x4a4a4a));
}

TEST(Ranking, EmptyCollectionAndNoQueries) {
  Collection empty;
  SearchOptions options;
  options.threads = 4;
  const auto r = rankQueries(empty, {Query{std::vector<int>(kBins, 0), false}}, options);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].empty());
  EXPECT_TRUE(rankQueries(empty, {}, options).empty());
}

TEST(PaletteDescriptor, EachColoursBinHoldsItsPercentTheGreatestColourWins) {
  // 0x0000ff and 0x0000e0 share bin 7: the greater colour, visited last,
  // wins whatever the order in the text.
  std::vector<int> want(kBins, 0);
  want[7] = 40;
  want[480] = 10;
  EXPECT_EQ(paletteDescriptor({{0x0000e0, 60}, {0x0000ff, 40}, {0xff8000, 10}}), want);
  for (int rgb : {0x000000, 0xff8000, 0x202020, 0x1ffffff, -1, 0x7f7f7f}) {
    testing::internal::CaptureStdout();
    const int printed = getIndex(rgb);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(colourBin(rgb), printed) << rgb;
  }
  EXPECT_EQ(paletteDescriptor({}), std::vector<int>(kBins, 0));
}

}  // namespace
