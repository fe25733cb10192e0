// Threads that serve many searches: each round calls every thread once,
// and searches on them equal searches on threads of their own.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rank/search/ranking.h"
#include "rank/search/search_threads.h"
#include "search_fixture.h"

namespace {

using Hueloom::SearchOptions;
using search_fixture::Fixture;
using search_fixture::makeFixture;
using search_fixture::show;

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

}  // namespace
