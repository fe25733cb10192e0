// The first k and the merge of rankings against brute force: sorting
// everything by rankedBefore and keeping k. The matches are drawn from few
// distances (ties, broken by image id) and +infinity, in lists of every
// length from none to longer than k.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rank/search/top_k.h"
#include "search_fixture.h"

namespace {

using Hueloom::Match;
using Hueloom::mergeTopK;
using Hueloom::rankedBefore;
using Hueloom::TopK;
using search_fixture::show;

constexpr float kInf = std::numeric_limits<float>::infinity();

// `count` matches of distinct images (ids drawn from `ids`, which loses
// them), distances from a handful so that many tie.
std::vector<Match> randomMatches(std::mt19937& rng, std::size_t count,
                                 std::vector<std::uint32_t>* ids) {
  static const float distances[] = {0, 0.5f, 0.5f, 3, 7.25f, 7.25f, 100, kInf};
  std::vector<Match> matches;
  for (std::size_t i = 0; i < count && !ids->empty(); ++i) {
    matches.push_back(Match{ids->back(), distances[rng() % 8]});
    ids->pop_back();
  }
  return matches;
}

std::vector<Match> firstK(std::vector<Match> all, std::size_t k) {
  std::sort(all.begin(), all.end(), rankedBefore);
  if (k != 0 && all.size() > k) all.resize(k);
  return all;
}

TEST(RankedBefore, ByDistanceInfinityLastTiesByImage) {
  const std::vector<Match> ranked = {{4, 0}, {9, 0}, {2, 0.5f}, {1, 100}, {0, kInf}, {3, kInf}};
  for (std::size_t a = 0; a < ranked.size(); ++a)
    for (std::size_t b = 0; b < ranked.size(); ++b)
      EXPECT_EQ(rankedBefore(ranked[a], ranked[b]), a < b) << a << " vs " << b;
}

// Lists that are the parts of one set, as a search's threads or a
// collection's shards hold them: their merge is the set's first k.
TEST(MergeTopK, EqualsTheFirstKOfTheUnionSorted) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint32_t> ids(200);
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    std::shuffle(ids.begin(), ids.end(), rng);
    const std::size_t listCount = rng() % 7;  // none too
    std::vector<std::vector<Match>> lists;
    std::vector<Match> all;
    for (std::size_t l = 0; l < listCount; ++l) {
      std::vector<Match> list = randomMatches(rng, rng() % 5 == 0 ? 0 : rng() % 30, &ids);
      all.insert(all.end(), list.begin(), list.end());
      lists.push_back(firstK(list, 0));
    }
    for (std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7},
                          all.size(), all.size() + 3}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(listCount) +
                   " lists, k " + std::to_string(k));
      ASSERT_EQ(show(mergeTopK(lists, k)), show(firstK(all, k)));
    }
  }
}

// The first k of each part are enough: merging each list's own first k
// gives the first k of all, as the threads' merge relies on.
TEST(MergeTopK, OfEachListsFirstKIsTheFirstKOfAll) {
  std::mt19937 rng(6);
  for (int round = 0; round < 100; ++round) {
    std::vector<std::uint32_t> ids(500);
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    std::shuffle(ids.begin(), ids.end(), rng);
    const std::size_t k = 1 + rng() % 12;
    std::vector<std::vector<Match>> cut;
    std::vector<Match> all;
    for (int l = 0; l < 5; ++l) {
      const std::vector<Match> list = randomMatches(rng, rng() % 40, &ids);
      all.insert(all.end(), list.begin(), list.end());
      cut.push_back(firstK(list, k));
    }
    ASSERT_EQ(show(mergeTopK(cut, k)), show(firstK(all, k))) << "round " << round << ", k " << k;
  }
}

// A match in two lists (two searches that both measured an image) is kept
// twice, as sorting the concatenation would keep it.
TEST(MergeTopK, KeepsAMatchOfTwoListsTwice) {
  const std::vector<std::vector<Match>> lists = {{{1, 0}, {5, 2}}, {{1, 0}, {2, 2}}};
  EXPECT_EQ(show(mergeTopK(lists, 3)), show({{1, 0}, {1, 0}, {2, 2}}));
}

TEST(MergeTopKDeathTest, RefusesAListOutOfRankingOrder) {
  const std::vector<std::vector<Match>> lists = {{{1, 0}}, {{3, 2}, {2, 2}}};
  EXPECT_DEATH(mergeTopK(lists, 0), "invariant failed: std::is_sorted");
}

// Offered one by one in any order, a keeper keeps the first k so far and
// says whether each match is among them as it comes.
TEST(TopK, KeepsTheFirstKOfWhatItWasOffered) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint32_t> ids(100);
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    std::shuffle(ids.begin(), ids.end(), rng);
    const std::vector<Match> offered = randomMatches(rng, rng() % 60, &ids);
    const std::size_t k = rng() % 4 == 0 ? 0 : 1 + rng() % 15;
    SCOPED_TRACE("round " + std::to_string(round) + ", k " + std::to_string(k));
    TopK keeper(k);
    std::vector<Match> soFar;
    for (const Match& m : offered) {
      soFar.push_back(m);
      const std::vector<Match> first = firstK(soFar, k);
      const bool among = std::any_of(first.begin(), first.end(),
                                     [&](const Match& f) { return f.image == m.image; });
      ASSERT_EQ(keeper.offer(m), among) << m.image;
    }
    ASSERT_EQ(show(keeper.take()), show(firstK(offered, k)));
    EXPECT_TRUE(keeper.take().empty());
  }
}

}  // namespace
