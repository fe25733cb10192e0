// How far apart two colour bins are, and what a query moves onto an image.
//
// hueloom-rank's distance is the EMD (emd.h) between a query and an image
// over the 512 bins of gendescriptor.h. What it measures is its ground
// distance, the cost of moving one unit of weight from one bin to another,
// always taken between the bins' centres. Two are offered:
//
//   rgb         the Euclidean distance of the centres in RGB, the very
//               floats of dist() (utils.h): hueloom's distance, for image
//               and palette queries alike.
//   perceptual  (the default) the CIEDE2000 colour difference of the
//               centres' CIELab coordinates with lightness weighed by half
//               (the parametric factor kL = 2, kC = kH = 1), capped at 30:
//               min(dE00, 30). The centres are sRGB colours (D65).
//
// docs/distance.md gives every formula and constant, and the measurements
// that chose this distance among CIELab, CIEDE2000, OKLab and CAM16-UCS,
// capped or not, kL 1 or 2 (bench/retrieval_bench.cpp).
//
// The cap is what robust EMD variants do: every pair of colours farther
// apart than the cap counts as equally far, so a query's colour that an
// image lacks costs the same whatever far colour stands in its place: a
// dull grey is not "nearer" to forest green than a vivid red for lying
// between them in RGB.
//
// Palettes. A palette's percentages are the shares of the image asked for.
// When they add up to S with 0 < S < 100, the perceptual distance gives the
// query one more point, the rest, "some other colour", of weight T - S
// against an image whose percentages add up to T (QueryPoints): 100 - S but
// for truncation. Its ground distance to an image bin b is
//
//   rest(b) = cap - min over the palette's bins q of d(q, b)
//
// (d the capped distance, so rest(b) lies in [0, cap]): as far as a colour
// can be from an image bin of a listed colour, 0 from one far from all of
// them. So an image with more of a listed colour than asked moves the excess
// onto the rest at a cost, and an image with the share asked does not. The
// rgb distance keeps hueloom's palettes exactly (no rest), and so do image
// queries under both distances: their percentages fall short of 100 only by
// truncation.
//
// Shares of a whole. Under a ground distance with a rest (the perceptual
// one) both sides are read as shares of a whole: the query is weighed as
// the image weighs, T. A palette with a rest already does so when T > S;
// any other query, of weight Q (an image's histogram, a palette of 100, a
// palette with a rest against an image of T <= S), has each point's weight
// scaled by T / Q. Truncation leaves an image's percentages short of 100
// (97 for an image of many colours); without the scaling the solver moved
// only min(Q, T) units and left out the query's dearest Q - T, so an image
// short by truncation came nearer for it. Scaled, every image takes the
// whole query. The solver is handed the weights u(i) T and w(j) Q, whole
// numbers below 2^24 and so exact in float, a problem with the same EMD
// (cost / flow is the same for weights all scaled by one factor), and the
// flows it returns are divided by Q, back into the image's units. rgb has
// no rest and keeps hueloom's partial matching exactly.
//
// Families. A palette may ask for a family of colours ("any blue":
// QueryFamily, every bin people call blue). Its point's ground distance to
// an image bin b is min over the family's bins f of d(f, b): 0 from a bin
// of the family, the distance to its nearest bin from any other.
//
// Every ground distance here is finite and >= 0 (the rest and families
// too), which is all that the search's lower bounds need (bounds.h).
#ifndef HUELOOM_RANK_SEARCH_GROUND_DISTANCE_H_
#define HUELOOM_RANK_SEARCH_GROUND_DISTANCE_H_

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/cielab.h"
#include "emd.h"
#include "gendescriptor.h"

namespace Hueloom {

// The distances a run can rank by (--distance).
enum class Distance { kPerceptual, kRgb };

// "perceptual", "rgb".
const char* distanceName(Distance distance);

// The names in the order help lists them, the default first.
std::vector<std::string> distanceNames();

// One line for people on what ranked a page: the name and its ground
// distance ("perceptual distance (the CAM16-UCS colour difference ...)").
std::string distanceDescription(Distance distance);

// The distance of a name; false for any other word.
bool parseDistance(const std::string& name, Distance* distance);

// ---- Colour science: the spaces the candidates measure in ----

enum class ColourSpace {
  kRgb,        // sRGB values 0..255, Euclidean
  kCieLab,     // CIELab, dE76 (Euclidean)
  kCiede2000,  // CIELab coordinates, CIEDE2000 difference (kL = kC = kH = 1)
  kOklab,      // OKLab times 100, Euclidean
  kCam16Ucs,   // CAM16-UCS J', a', b', Euclidean (dE')
};

// The name used in benchmarks and docs: "rgb", "cielab", "ciede2000",
// "oklab", "cam16ucs".
const char* colourSpaceName(ColourSpace space);

// Coordinates, linearFromSrgb and the CIELab coordinates are
// common/cielab.h's.

// The coordinates of a packed sRGB colour 0xRRGGBB in space: R, G, B for
// kRgb, L*, a*, b* for the two CIELab ones, 100 L, 100 a, 100 b for OKLab,
// J', a', b' for CAM16-UCS.
Coordinates coordinatesOf(ColourSpace space, int rgb);

// The colour difference of two colours' coordinates in space, lightness
// differences divided by kL (the parametric factor of CIEDE2000, CMC and
// CAM16-UCS; 1 is the plain difference; kRgb ignores it).
double colourDifference(ColourSpace space, const Coordinates& x, const Coordinates& y,
                        double kL = 1);

// A ground distance between bins: a colour difference of their centres,
// capped when cap > 0 (min(d, cap)). restLimit > 0 gives palettes the rest
// point, with rest(b) = restLimit - min(restLimit, min_q d(q, b)); the
// shipped perceptual distance has restLimit == cap.
struct GroundParameters {
  ColourSpace space = ColourSpace::kCiede2000;
  double cap = 0;
  double restLimit = 0;
  double kL = 1;
};

// The ground distance between every two bins, as floats: 1 MiB, built once.
class GroundDistance {
 public:
  explicit GroundDistance(const GroundParameters& parameters);

  // The two distances a run offers, each built on first use.
  static const GroundDistance& of(Distance distance);

  const GroundParameters& parameters() const { return parameters_; }

  // kBins floats: the distance from bin `from` to every bin.
  const float* row(int from) const { return table_.data() + from * kBins; }
  float between(int from, int to) const { return row(from)[to]; }

 private:
  GroundParameters parameters_;
  std::vector<float> table_;
};

// The point of a query that stands for "some other colour".
constexpr int kRestBin = -1;

// The point of a query that stands for family `family` (0 and up, the
// caller's numbering, colour_families.h): below kRestBin, so that no bin
// and no rest is one.
constexpr int familyPoint(int family) { return -2 - family; }
constexpr int familyOfPoint(int point) { return -2 - point; }

// A family of colours a palette asks a share of ("any blue:40").
struct QueryFamily {
  int family = 0;         // >= 0, as familyPoint takes it
  std::vector<int> bins;  // the family's bins, 0..kBins-1, at least one
  int percent = 0;        // >= 0
};

// A query: kBins values (any values >= 0), and whether they are a
// palette's percentages, which may have a rest and families, rather than
// an image's histogram. A palette's families are shares beside its bins'.
struct Query {
  Query() = default;
  Query(std::vector<int> values_, bool palette_, std::vector<QueryFamily> families_ = {})
      : values(std::move(values_)), palette(palette_), families(std::move(families_)) {}

  std::vector<int> values;
  bool palette = false;
  std::vector<QueryFamily> families;  // only for a palette
};

// A query as the solver sees it under one ground distance: its non-zero
// bins, ascending, then a palette's families of non-zero percent, in their
// order (familyPoint), then, for a palette whose percentages (families'
// too) add up to S, 0 < S < 100, under a ground distance with a rest, the
// rest point (kRestBin). The rest weighs what the image has beyond the
// palette: max(0, T - S) for an image whose percentages add up to T (100
// but for truncation), so that the two sides weigh the same and the rest is
// never left out for being the dearer weight; otherwise, under such a
// distance, the query is scaled to the image's weight (above). Each point
// has its row of ground distances to the image bins.
class QueryPoints {
 public:
  // REQUIRES: query.values.size() == kBins, every value and percent >= 0,
  // families only for a palette, each with bins; ground outlives the
  // object.
  QueryPoints(const Query& query, const GroundDistance& ground);
  QueryPoints(const std::vector<int>& values, bool palette, const GroundDistance& ground)
      : QueryPoints(Query{values, palette, {}}, ground) {}
  QueryPoints(const QueryPoints&) = delete;
  QueryPoints& operator=(const QueryPoints&) = delete;
  QueryPoints(QueryPoints&&) = default;

  int size() const { return static_cast<int>(bins_.size()); }
  bool hasRest() const { return !bins_.empty() && bins_.back() == kRestBin; }
  // Whether the ground distance has a rest, so that a query is scaled to
  // an image's weight (scaledTo).
  bool balanced() const { return balanced_; }
  // 0..kBins-1, a familyPoint or kRestBin.
  int bin(int point) const { return bins_[point]; }
  // The weight of a point that is not the rest, as given (unscaled).
  float weight(int point) const { return weights_[point]; }
  // The rest's weight against an image of weight imageSum; 0 without one.
  float restWeight(double imageSum) const;
  // Whether the query is scaled to an image of weight imageSum (above):
  // under a distance with a rest, for a query of some weight, unless its
  // rest takes the difference or the weights are already equal.
  bool scaledTo(double imageSum) const;
  // The query's weight against an image of weight imageSum: imageSum when
  // scaledTo it.
  double weightSum(double imageSum) const;
  // kBins ground distances from the point to every image bin.
  const float* row(int point) const { return rows_[point]; }

  // The EMD from this query to the image whose points are image[j] =
  // imagePoint(bin j) with weights[j], j < n (emd.h: query first, so flow
  // records name a query point, then an image point; their amounts in the
  // image's units). +infinity when either side weighs nothing.
  // REQUIRES: n >= 1.
  float emdTo(const feature_t* image, const float* weights, int n, flow_t* flows = nullptr,
              int* flowCount = nullptr) const;

  // The solver point of an image bin.
  static feature_t imagePoint(int bin) { return feature_t{bin, 0, 0}; }

 private:
  static float cost(const feature_t& query, const feature_t& image, const void* self);

  std::vector<int> bins_;
  std::vector<float> weights_;
  std::vector<const float*> rows_;
  std::vector<feature_t> features_;          // point i is {i, 0, 0}
  std::vector<std::vector<float>> ownRows_;  // the families' and the rest's
  double sum_ = 0;                           // of the points but the rest
  bool balanced_ = false;                    // under a distance with a rest
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_SEARCH_GROUND_DISTANCE_H_
