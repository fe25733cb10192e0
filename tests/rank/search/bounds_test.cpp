// The bounds of bounds.h one image at a time, against the solver: none,
// alone or together, early exit or not, rules an image out against its own
// distance, however the reused duals were kept; each alone rules out some
// images held against a bar well below their distance; and the portable
// sieve keeps an image exactly when the cheap bound does.
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gendescriptor.h"
#include "rank/search/bounds.h"
#include "search_fixture.h"

namespace {

using Hueloom::Collection;
using Hueloom::Distance;
using Hueloom::GroundDistance;
using Hueloom::PreparedQuery;
using Hueloom::ReusedDuals;
using search_fixture::Fixture;
using search_fixture::makeFixture;
using search_fixture::randomDescriptor;

// One image of a collection as the bounds and the solver take it.
struct Image {
  std::vector<std::uint16_t> items;
  std::vector<feature_t> features;
  std::vector<float> weights;
  double sum = 0;
};

Image imageOf(const Collection& c, std::size_t id) {
  Image image;
  for (std::size_t k = 0; k < c.binCount(id); ++k) {
    const std::uint16_t item = c.item(id, k);
    image.items.push_back(item);
    image.features.push_back(Hueloom::QueryPoints::imagePoint(Collection::binOf(item)));
    image.weights.push_back(static_cast<float>(Collection::weightOf(item)));
  }
  image.sum = c.weightSum(id);
  return image;
}

// The fixture's images, and more that weigh less than 100 (a palette with
// a rest then weighs as much as they do; a query more than they do).
struct Case {
  Fixture f;
  std::vector<std::size_t> ids;  // the searchable images that weigh something
};

Case makeCase(unsigned seed) {
  Case c{makeFixture(seed), {}};
  std::mt19937 rng(seed);
  for (int i = 0; i < 20; ++i) {
    std::vector<int> d = randomDescriptor(rng, 1 + i % 12);
    for (int& v : d) v = v * (30 + i * 3) / 100;
    c.f.descriptors.push_back(d);
    c.f.searchable.push_back(true);
    c.f.collection.add(d, true);
  }
  c.f.queries.push_back(Hueloom::Query{paletteDescriptor({{0x2040e0, 30}, {0xf0f0f0, 20}}), true});
  for (std::size_t id = 0; id < c.f.collection.size(); ++id)
    if (c.f.collection.searchable(id) && c.f.collection.weightSum(id) > 0) c.ids.push_back(id);
  return c;
}

// Calls check(q, image, distance, duals) for every query that weighs
// something and every image, the duals kept from the flows of the last
// images measured for the query, the image's own last.
template <typename Check>
void forEveryPair(Distance distance, const Check& check) {
  const GroundDistance& ground = GroundDistance::of(distance);
  for (unsigned seed : {1u, 2u}) {
    const Case c = makeCase(seed);
    for (std::size_t qi = 0; qi < c.f.queries.size(); ++qi) {
      const PreparedQuery q(c.f.queries[qi].values, c.f.queries[qi].palette, ground);
      if (q.sum == 0 || q.points.size() > Hueloom::kQuerySideBins) continue;
      const auto duals = std::make_unique<ReusedDuals>();
      for (std::size_t id : c.ids) {
        const Image image = imageOf(c.f.collection, id);
        const int n = static_cast<int>(image.items.size());
        flow_t flows[2 * kBins + 2];
        int flowCount = 0;
        const float d =
            q.points.emdTo(image.features.data(), image.weights.data(), n, flows, &flowCount);
        Hueloom::keepDuals(q, image.items.data(), n, flows, flowCount, duals.get());
        SCOPED_TRACE("seed " + std::to_string(seed) + " query " + std::to_string(qi) + " image " +
                     std::to_string(id));
        check(q, image, d, *duals);
      }
    }
  }
}

TEST(Bounds, NoneRulesAnImageOutAgainstItsOwnDistance) {
  for (Distance distance : {Distance::kRgb, Distance::kPerceptual}) {
    SCOPED_TRACE(Hueloom::distanceName(distance));
    const auto space = std::make_unique<Hueloom::BoundSpace>();
    std::size_t pairs = 0;
    forEveryPair(distance, [&](const PreparedQuery& q, const Image& image, float d,
                               const ReusedDuals& duals) {
      ++pairs;
      for (unsigned bounds = 1; bounds <= Hueloom::kEveryBound; ++bounds)
        for (bool early : {true, false})
          ASSERT_FALSE(Hueloom::ruledOut(q, image.items.data(),
                                         static_cast<int>(image.items.size()), image.sum, d, bounds,
                                         early, duals, *space))
              << "bounds " << bounds << " early " << early << " distance " << d;
    });
    EXPECT_GT(pairs, 500u);
  }
}

// Each bound alone is worth something: held against half its distance,
// some images are ruled out by it (under the perceptual distance, whose
// palettes have a rest).
TEST(Bounds, EachAloneRulesOutSomeImagesHeldAgainstHalfTheirDistance) {
  const auto space = std::make_unique<Hueloom::BoundSpace>();
  std::map<unsigned, std::size_t> ruled;
  forEveryPair(Distance::kPerceptual, [&](const PreparedQuery& q, const Image& image, float d,
                                          const ReusedDuals& duals) {
    for (unsigned bound = 1; bound <= Hueloom::kEveryBound; bound <<= 1)
      ruled[bound] += Hueloom::ruledOut(q, image.items.data(), static_cast<int>(image.items.size()),
                                        image.sum, d / 2, bound, true, duals, *space);
  });
  for (unsigned bound = 1; bound <= Hueloom::kEveryBound; bound <<= 1)
    EXPECT_GT(ruled[bound], 0u) << "bound " << bound;
}

// The portable sieve forms the cheap bound as ruledOut does: over every
// group and bar, it keeps exactly the images that bound alone does not
// rule out, in place order.
TEST(Bounds, TheSieveKeepsWhatTheCheapBoundDoesNotRuleOut) {
  const auto space = std::make_unique<Hueloom::BoundSpace>();
  const auto none = std::make_unique<ReusedDuals>();
  for (Distance distance : {Distance::kRgb, Distance::kPerceptual}) {
    SCOPED_TRACE(Hueloom::distanceName(distance));
    const Case c = makeCase(3);
    for (const Hueloom::Query& query : c.f.queries) {
      const PreparedQuery q(query.values, query.palette, GroundDistance::of(distance));
      if (q.sum == 0) continue;
      for (float known : {0.5f, 5.0f, 20.0f, 80.0f})
        for (const Collection::Group& g : c.f.collection.searchableGroups()) {
          if (g.bins == 0 || g.ids.empty()) continue;
          std::vector<std::uint32_t> kept(g.ids.size() + 16);
          const std::size_t count = Hueloom::sieve(q, g, 0, g.ids.size(), known, kept.data());
          std::vector<std::uint32_t> want;
          for (std::size_t place = 0; place < g.ids.size(); ++place) {
            const Image image = imageOf(c.f.collection, g.ids[place]);
            if (!Hueloom::ruledOut(q, image.items.data(), static_cast<int>(g.bins), image.sum,
                                   known, Hueloom::kCheapImageBound, true, *none, *space))
              want.push_back(static_cast<std::uint32_t>(place));
          }
          kept.resize(count);
          ASSERT_EQ(kept, want) << "bins " << g.bins << " known " << known;
        }
    }
  }
}

}  // namespace
