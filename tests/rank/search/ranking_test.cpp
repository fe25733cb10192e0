// The exact ranking against a brute-force ranking, under every distance
// (under rgb by histMatchDist), on small collections with duplicates, ties,
// empty and undecoded images; and what palettes mean under the default.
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
#include "rank/search/search_threads.h"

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

struct Fixture {
  std::vector<std::vector<int>> descriptors;
  std::vector<bool> searchable;
  std::vector<Query> queries;
  Collection collection;
};

// A descriptor of `bins` random non-zero bins near one colour (photo-like
// when spread, drawing-like when few) whose values sum to at most 100.
std::vector<int> randomDescriptor(std::mt19937& rng, int bins) {
  std::vector<int> d(kBins, 0);
  const int centre = static_cast<int>(rng() % kBins);
  int left = 80 + static_cast<int>(rng() % 21);
  for (int k = 0; k < bins && left > 0; ++k) {
    int b = centre;
    for (int step = 0; step < 3; ++step) b ^= 1 << (rng() % 9);
    const int share = k + 1 == bins ? left : 1 + static_cast<int>(rng() % left);
    d[b] += share;
    d[b] = std::min(d[b], 100);
    left -= share;
  }
  return d;
}

// 60 images: random ones, exact duplicates of earlier ones (equal
// distances), images that weigh nothing (all shares truncated), and images
// that could not be decoded. Queries: palettes (adding up to less than 100,
// to 100 and to more), images of the collection (distance 0 to themselves
// and their duplicates), one that weighs nothing.
Fixture makeFixture(unsigned seed) {
  std::mt19937 rng(seed);
  Fixture f;
  for (int i = 0; i < 60; ++i) {
    std::vector<int> d;
    bool searchable = true;
    switch (i % 10) {
      case 3:
        d = f.descriptors[rng() % f.descriptors.size()];
        break;
      case 7:
        d.assign(kBins, 0);
        break;
      case 9:
        d.assign(kBins, 0);
        searchable = false;
        break;
      default:
        d = randomDescriptor(rng, 1 + static_cast<int>(rng() % 40));
    }
    f.descriptors.push_back(d);
    f.searchable.push_back(searchable);
    f.collection.add(d, searchable);
  }
  for (int q = 0; q < 8; ++q) {
    std::map<int, int> palette;
    const int colours = 1 + q % 5;
    for (int c = 0; c < colours; ++c)
      palette[static_cast<int>(rng() % 0x1000000)] = static_cast<int>(rng() % 60);
    f.queries.push_back(Query{paletteDescriptor(palette), true});
  }
  f.queries.push_back(Query{paletteDescriptor({{0x1040e0, 100}}), true});
  for (int i : {0, 3, 11, 25}) f.queries.push_back(Query{f.descriptors[i], false});
  f.queries.push_back(Query{std::vector<int>(kBins, 0), false});
  f.queries.push_back(Query{randomDescriptor(rng, 200), false});
  return f;
}

// Every searchable image, one distance at a time (under rgb by
// histMatchDist, under the others by explainMatch), sorted by distance,
// then list position.
std::vector<Match> bruteForce(const Fixture& f, const Query& query, Distance distance) {
  Hueloom::PaletteIndex index;
  std::vector<Match> all;
  for (std::size_t id = 0; id < f.descriptors.size(); ++id) {
    if (!f.searchable[id]) continue;
    std::vector<int> q = query.values, d = f.descriptors[id];
    const float value =
        distance == Distance::kRgb
            ? index.histMatchDist(q, d)
            : Hueloom::explainMatch(q, query.palette, d, GroundDistance::of(distance)).distance;
    all.push_back(Match{static_cast<std::uint32_t>(id), value});
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const Match& a, const Match& b) { return a.distance < b.distance; });
  return all;
}

#ifndef RANK_TEST_ASAN
// Bytes of address space this process has mapped, what RLIMIT_AS limits.
rlim_t mappedBytes() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}
#endif

std::string show(const std::vector<Match>& matches) {
  std::string s;
  for (const Match& m : matches)
    s += std::to_string(m.image) + ":" + std::to_string(m.distance) + " ";
  return s;
}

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

// Threads started once serve many searches, each query alone or all at
// once, as many or as few as asked (one: the calling thread only), and the
// same threads after any number of searches; stopped, the calling thread
// does the work.
TEST(SearchThreads, ServeManySearchesAndEqualTheSearchOnThreadsOfItsOwn) {
  const Fixture f = makeFixture(8);
  SearchOptions own;
  own.top = 4;
  own.threads = 3;
  const auto want = rankQueries(f.collection, f.queries, own);
  for (unsigned threads : {1u, 2u, 8u}) {
    Hueloom::SearchThreads pool(threads);
    EXPECT_GE(pool.size(), 1u);
    EXPECT_LE(pool.size(), threads);
    SearchOptions options = own;
    options.pool = &pool;
    for (int round = 0; round < 50; ++round) {
      for (std::size_t q = 0; q < f.queries.size(); ++q) {
        const auto got = rankQueries(f.collection, {f.queries[q]}, options);
        ASSERT_EQ(show(got[0]), show(want[q])) << threads << " threads, round " << round;
      }
    }
    const auto all = rankQueries(f.collection, f.queries, options);
    for (std::size_t q = 0; q < f.queries.size(); ++q) EXPECT_EQ(show(all[q]), show(want[q]));
    pool.stop();
    EXPECT_EQ(pool.size(), 1u);
    const auto alone = rankQueries(f.collection, f.queries, options);
    for (std::size_t q = 0; q < f.queries.size(); ++q) EXPECT_EQ(show(alone[q]), show(want[q]));
    pool.stop();
  }
}

// Every call of a round runs once, on its own index, the caller's being 0.
TEST(SearchThreads, EachRoundCallsEveryThreadOnce) {
  Hueloom::SearchThreads pool(6);
  std::vector<int> calls(pool.size(), 0);
  std::vector<std::thread::id> who(pool.size());
  for (int round = 0; round < 200; ++round) {
    pool.run([&](unsigned t) {
      ++calls[t];
      who[t] = std::this_thread::get_id();
    });
  }
  for (int c : calls) EXPECT_EQ(c, 200);
  EXPECT_EQ(who[0], std::this_thread::get_id());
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

TEST(Collection, KeepsNonZeroBinsAndGivesTheDescriptorBack) {
  Collection c;
  std::vector<int> d(kBins, 0);
  d[0] = 100;
  c.add(d, true);
  d[0] = 0;
  d[7] = 40;
  d[511] = 59;
  c.add(d, false);
  c.add(std::vector<int>(kBins, 0), true);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c.binCount(0), 1u);
  EXPECT_EQ(c.binCount(1), 2u);
  EXPECT_EQ(Collection::binOf(c.item(1, 1)), 511);
  EXPECT_EQ(Collection::weightOf(c.item(1, 1)), 59);
  EXPECT_EQ(c.weightSum(1), 99);
  EXPECT_FALSE(c.searchable(1));
  EXPECT_EQ(c.descriptor(1), d);
  EXPECT_EQ(c.binCount(2), 0u);
  EXPECT_EQ(c.weightSum(2), 0);
  // The search sees the searchable images only, grouped by their bins.
  const auto& groups = c.searchableGroups();
  EXPECT_EQ(groups[0].ids, std::vector<std::uint32_t>{2});
  EXPECT_EQ(groups[1].ids, std::vector<std::uint32_t>{0});
  EXPECT_TRUE(groups[2].ids.empty());
}

// A collection packed from non-zero bins (as the store and the workers
// hand images on) is the one packed from 512 values, and ranks alike.
TEST(Collection, PackedFromNonZeroBinsEqualsPackedFromValues) {
  for (unsigned seed : {4u, 5u}) {
    const Fixture f = makeFixture(seed);
    Collection packed;
    for (std::size_t id = 0; id < f.descriptors.size(); ++id) {
      std::vector<std::uint16_t> bins;
      std::vector<int> values;
      for (int b = 0; b < kBins; ++b) {
        if (f.descriptors[id][b] == 0) continue;
        bins.push_back(static_cast<std::uint16_t>(b));
        values.push_back(f.descriptors[id][b]);
      }
      packed.add(bins.data(), values.data(), bins.size(), f.searchable[id]);
    }
    ASSERT_EQ(packed.size(), f.collection.size());
    for (std::size_t id = 0; id < packed.size(); ++id) {
      EXPECT_EQ(packed.descriptor(id), f.descriptors[id]) << id;
      EXPECT_EQ(packed.weightSum(id), f.collection.weightSum(id)) << id;
      EXPECT_EQ(packed.searchable(id), f.collection.searchable(id)) << id;
    }
    SearchOptions options;
    options.top = 5;
    options.threads = 3;
    const auto fromPacked = Hueloom::rankQueries(packed, f.queries, options);
    const auto fromValues = Hueloom::rankQueries(f.collection, f.queries, options);
    ASSERT_EQ(fromPacked.size(), fromValues.size());
    for (std::size_t q = 0; q < fromPacked.size(); ++q)
      EXPECT_EQ(show(fromPacked[q]), show(fromValues[q])) << q;
  }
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
