// A searcher made once and asked many times: every slice of ranks is the
// brute-force ranking's, a batch is its queries one by one, and callers on
// many threads at once, one of them stopping the threads meanwhile, get
// the same answers.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rank/search/searcher.h"
#include "search_fixture.h"

namespace {

using Hueloom::Distance;
using Hueloom::GroundDistance;
using Hueloom::Match;
using Hueloom::Searcher;
using Hueloom::SearchRequest;
using search_fixture::bruteForce;
using search_fixture::Fixture;
using search_fixture::makeFixture;
using search_fixture::show;

constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// Ranks offset + 1 to offset + count (count 0: to the end) of a ranking.
std::vector<Match> slice(const std::vector<Match>& ranking, std::size_t offset, std::size_t count) {
  if (offset >= ranking.size()) return {};
  const std::size_t end =
      count == 0 || count > ranking.size() - offset ? ranking.size() : offset + count;
  return std::vector<Match>(ranking.begin() + offset, ranking.begin() + end);
}

// The fixture's 60 images hold 54 searchable ones: offsets before, at and
// past the end, counts from one rank to every rank.
TEST(Searcher, EverySliceIsThoseRanksOfTheFullRanking) {
  for (Distance distance : {Distance::kRgb, Distance::kPerceptual})
    for (unsigned seed : {1u, 2u}) {
      Fixture f = makeFixture(seed);
      std::vector<std::vector<Match>> full;
      for (const auto& q : f.queries) full.push_back(bruteForce(f, q, distance));
      const Searcher searcher(std::move(f.collection), 4);
      for (std::size_t offset : {0, 1, 9, 50, 53, 54, 200})
        for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{10},
                                  std::size_t{54}, kAll}) {
          SearchRequest request;
          request.ground = &GroundDistance::of(distance);
          request.offset = offset;
          request.count = count;
          for (std::size_t q = 0; q < f.queries.size(); ++q)
            ASSERT_EQ(show(searcher.rankOne(f.queries[q], request)),
                      show(slice(full[q], offset, count)))
                << Hueloom::distanceName(distance) << " seed " << seed << " query " << q
                << " offset " << offset << " count " << count;
        }
    }
}

TEST(Searcher, ABatchIsItsQueriesOneByOne) {
  Fixture f = makeFixture(3);
  const Searcher searcher(std::move(f.collection), 3);
  SearchRequest request;
  request.offset = 2;
  request.count = 7;
  const std::vector<std::vector<Match>> batch = searcher.rank(f.queries, request);
  ASSERT_EQ(batch.size(), f.queries.size());
  for (std::size_t q = 0; q < f.queries.size(); ++q)
    EXPECT_EQ(show(batch[q]), show(searcher.rankOne(f.queries[q], request))) << q;
  EXPECT_TRUE(searcher.rank({}, request).empty());
}

// Request threads, as a server has them, each asking its own queries and
// slices over and over; midway one of them stops the search threads, and
// the searches after run on the calling threads alone, as exactly.
TEST(Searcher, CallersOnManyThreadsAtOnceGetTheSameAnswers) {
  Fixture f = makeFixture(4);
  std::vector<std::vector<Match>> full;
  for (const auto& q : f.queries) full.push_back(bruteForce(f, q, Distance::kPerceptual));
  Searcher searcher(std::move(f.collection), 4);
  EXPECT_GE(searcher.threads(), 1u);
  constexpr int kCallers = 6, kRounds = 40;
  std::atomic<int> done{0};
  std::vector<std::string> faults(kCallers);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t q = (c + round) % f.queries.size();
        SearchRequest request;
        request.offset = static_cast<std::size_t>(round % 5);
        request.count = static_cast<std::size_t>(1 + c);
        const std::string got = show(searcher.rankOne(f.queries[q], request));
        const std::string want = show(slice(full[q], request.offset, request.count));
        if (got != want && faults[c].empty())
          faults[c] = "query " + std::to_string(q) + " round " + std::to_string(round) + ": " +
                      got + "!= " + want;
        ++done;
      }
    });
  // Once a third of the searches are done, whoever is searching then.
  while (done < kCallers * kRounds / 3) std::this_thread::yield();
  searcher.stop();
  for (std::thread& caller : callers) caller.join();
  for (int c = 0; c < kCallers; ++c) EXPECT_EQ(faults[c], "") << "caller " << c;
  EXPECT_EQ(searcher.threads(), 1u);
}

}  // namespace

// Images left out of one search: the slices are those of the brute-force
// ranking without them, for masks that leave out none, some, a group's
// worth and all, and the searches between them, without a mask, are
// untouched.
TEST(Searcher, ALeftOutMaskRanksAsTheCollectionWithoutThoseImages) {
  Fixture f = makeFixture(4);
  const std::size_t size = f.collection.size();
  std::vector<std::vector<Match>> full;
  for (const auto& q : f.queries) full.push_back(bruteForce(f, q, Distance::kPerceptual));
  const Searcher searcher(std::move(f.collection), 4);
  struct Case {
    const char* name;
    std::size_t every;  // ids i with i % every == 0 left out; 0: none
  };
  for (const Case c :
       {Case{"none", 0}, Case{"every third", 3}, Case{"every other", 2}, Case{"all", 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> mask(size, 0);
    for (std::size_t i = 0; c.every != 0 && i < size; i += c.every) mask[i] = 1;
    for (std::size_t offset : {0, 5})
      for (std::size_t count : {std::size_t{0}, std::size_t{4}}) {
        SearchRequest request;
        request.offset = offset;
        request.count = count;
        request.leftOut = &mask;
        for (std::size_t q = 0; q < f.queries.size(); ++q) {
          std::vector<Match> kept;
          for (const Match& m : full[q])
            if (mask[m.image] == 0) kept.push_back(m);
          ASSERT_EQ(show(searcher.rankOne(f.queries[q], request)), show(slice(kept, offset, count)))
              << "query " << q << " offset " << offset << " count " << count;
          request.leftOut = nullptr;
          ASSERT_EQ(show(searcher.rankOne(f.queries[q], request)),
                    show(slice(full[q], offset, count)));
          request.leftOut = &mask;
        }
      }
  }
}
