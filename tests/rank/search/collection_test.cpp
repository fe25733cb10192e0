// The packed collection: what it keeps of each image, its groups, and that
// packing from non-zero bins is packing from 512 values.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "gendescriptor.h"
#include "rank/search/collection.h"
#include "rank/search/ranking.h"
#include "search_fixture.h"

namespace {

using Hueloom::Collection;
using Hueloom::SearchOptions;
using search_fixture::Fixture;
using search_fixture::makeFixture;
using search_fixture::show;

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
  EXPECT_EQ(c.searchableCount(), 2u);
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

}  // namespace
