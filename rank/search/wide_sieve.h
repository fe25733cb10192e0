// The search's first sieve (sieve, bounds.h) on sixteen images at once with
// AVX-512, or in two halves of eight with AVX2, chosen at run time (the
// build targets baseline x86-64). The sieve forms, for every image of a
// run, the cheap image-side bound (kCheapImageBound, bounds.h) and keeps
// the images it does not rule out; nearly every image of a large
// collection ends there, so this loop is most of a query's work. It is
// bound by its table lookups, and a gather costs about what the same
// number of plain loads does: so each step reads one item of a block's
// sixteen images with plain loads (Collection's blocks), and both costs of
// their bins with one gather element an image, a bin's two costs being
// packed as half floats in 32 bits.
//
// The costs are rounded so that the bound can only fall (n(j) down, the
// savings up: the units the fill leaves out are the dearest, which grow
// with every saving), the bound is formed in float, and an image is ruled
// out only when the bound, less a slack far above the rounding of its
// float sums, exceeds the bar beyond the search's own margin. So every
// image this sieve rules out, the portable one rules out too, and the
// results and the images left out are the same; only a few more images
// may go on to the closer bounds.
#ifndef HUELOOM_RANK_SEARCH_WIDE_SIEVE_H_
#define HUELOOM_RANK_SEARCH_WIDE_SIEVE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rank/search/collection.h"

namespace Hueloom {

// The most lanes wideSieve runs on this processor: 16 (AVX-512), 8 (AVX2),
// or 0 (neither, or no half floats).
unsigned widestSieve();

// What the wide sieve charges the units of each bin for one query.
struct WideSieveCosts {
  WideSieveCosts() = default;
  // nearest, saved: kBins each, the charges of the cheap bound (bounds.h)
  // (n(j), and n(j) or n(j) - r(j) with a rest); sum: the query's weight
  // but the rest, exact in float. REQUIRES: widestSieve() != 0.
  WideSieveCosts(const std::vector<double>& nearest, const std::vector<double>& saved, double sum,
                 bool hasRest);

  // Per bin, n(j) rounded down in the low 16 bits and the saving rounded
  // up in the high 16, both half floats; empty when not made.
  std::vector<std::uint32_t> costs;
  float sum = 0;
  bool hasRest = false;
};

// A second bound for the sieve: the reused dual bound (kReusedDual,
// bounds.h) of one alpha, for the images that weigh more than the query
// but its rest; the others it leaves alone. For such an image of weight W
// and items (bin j, weight w), it is
//   base + perUnit * W + sum w * beta[j] - (slackBase + slackPerUnit * W),
// the slack above the rounding of the float sums.
struct WideSieveDual {
  std::vector<float> beta;  // kBins
  float base = 0, perUnit = 0, slackBase = 0, slackPerUnit = 0;
};

// The images to look at closer among places [begin, end) of group g,
// begin a multiple of Group::kBlock: the places whose cheap bound does not
// rule them out against `known` (finite), ascending, in kept, which has
// room for end - begin + 16, and whose bound, or dual's (when not null),
// does not rule them out. Returns their number; *cheapKept is how many
// the cheap bound alone keeps (what the dual bound is worth).
// lanes: 16 or 8, the kernel to run.
// REQUIRES: lanes at most widestSieve(), g.bins >= 1, costs made.
std::size_t wideSieve(unsigned lanes, const WideSieveCosts& costs, const WideSieveDual* dual,
                      const Collection::Group& g, std::size_t begin, std::size_t end, float known,
                      std::uint32_t* kept, std::size_t* cheapKept);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_SEARCH_WIDE_SIEVE_H_
