/*
 * Supplies the cost of moving one colour to another and the query side of the earth mover's
 * problem built on it. A GroundDistance tabulates the differences between all pairs of bin centres
 * once, in the chosen colour space. QueryPoints then turns a query into weighted points, each with
 * a row of costs to every image bin, and emdTo adjusts the weights to the image at hand before
 * calling the solver, which reads those rows through the cost callback.
 */
#include "rank/search/ground_distance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/check.h"
#include "common/text.h"
#include "utils.h"

namespace Hueloom {

namespace {

// The shipped perceptual distance; docs/distance.md says why these.
constexpr GroundParameters kPerceptual{ColourSpace::kCiede2000, 30, 30, 2};

// OKLab (Ottosson, 2020) from linear sRGB, scaled by 100.
Coordinates oklab(int rgb) {
  // The rows here each sum to 1 and those of kToLab to about 1, 0 and 0, so a grey with equal
  // linear components c gets a lightness near 100 * cbrt(c) and practically no chroma.
  constexpr double kToLms[3][3] = {{0.4122214708, 0.5363325363, 0.0514459929},
                                   {0.2119034982, 0.6806995451, 0.1073969566},
                                   {0.0883024619, 0.2817188376, 0.6299787005}};
  constexpr double kToLab[3][3] = {{0.2104542553, 0.7936177850, -0.0040720468},
                                   {1.9779984951, -2.4285922050, 0.4505937099},
                                   {0.0259040371, 0.7827717662, -0.8086757660}};
  Coordinates lms = transformed(kToLms, linearRgbOf(rgb));
  for (double& c : lms) c = std::cbrt(c);
  const Coordinates lab = transformed(kToLab, lms);
  return {100 * lab[0], 100 * lab[1], 100 * lab[2]};
}

// CAM16 (Li et al., 2017) under fixed viewing conditions, then CAM16-UCS.
// Conditions: the sRGB white (D65, Y = 100) adapted to, adapting luminance
// L_A = 16 cd/m^2 (a fifth of sRGB's 80 cd/m^2 display white), background
// Y_b = 20, average surround (F = 1, c = 0.69, N_c = 1).
class Cam16 {
 public:
  // The order matters: adapted reads dRgb_ and fl_, so both are set before the white itself goes
  // through it, and aw_ also needs nbb_.
  Cam16() {
    const Coordinates white = xyzOf(0xffffff);
    for (int k = 0; k < 3; ++k) whiteXyz_[k] = 100 * white[k];
    const double la = 16, yb = 20, f = 1;
    c_ = 0.69;
    nc_ = 1;
    const Coordinates rgbW = transformed(kM16, whiteXyz_);
    // The degree of adaptation: with la = 16 it is 1 - exp(-58 / 92) / 3.6, about 0.85, so the
    // white is discounted by that share and the rest of its tint stays.
    const double d = std::clamp(f * (1 - (1 / 3.6) * std::exp((-la - 42) / 92)), 0.0, 1.0);
    for (int k = 0; k < 3; ++k) dRgb_[k] = d * whiteXyz_[1] / rgbW[k] + 1 - d;
    const double k = 1 / (5 * la + 1), k4 = k * k * k * k;
    // For la = 16, k is 1 / 81 and k4 is negligible, which leaves about 0.1 * cbrt(80) = 0.43.
    fl_ = 0.2 * k4 * (5 * la) + 0.1 * (1 - k4) * (1 - k4) * std::cbrt(5 * la);
    n_ = yb / whiteXyz_[1];
    z_ = 1.48 + std::sqrt(n_);
    nbb_ = 0.725 * std::pow(1 / n_, 0.2);
    const Coordinates aw = adapted(rgbW);
    // The 0.305 takes out the 0.1 that adapted adds to each response: 0.1 * (2 + 1 + 1 / 20).
    // White divided by this aw_ gives 1, hence j = 100 in ucs.
    aw_ = (2 * aw[0] + aw[1] + aw[2] / 20 - 0.305) * nbb_;
  }

  Coordinates ucs(int rgb) const {
    Coordinates xyz = xyzOf(rgb);
    for (double& v : xyz) v *= 100;
    const Coordinates ra = adapted(transformed(kM16, xyz));
    const double a = ra[0] - 12 * ra[1] / 11 + ra[2] / 11;
    const double b = (ra[0] + ra[1] - 2 * ra[2]) / 9;
    const double h = std::atan2(b, a);  // radians; only its cosine and sine are used
    const double et = 0.25 * (std::cos(h + 2) + 3.8);
    const double achromatic = (2 * ra[0] + ra[1] + ra[2] / 20 - 0.305) * nbb_;
    // Black has an achromatic response of 0 up to rounding; a slightly negative base under a
    // fractional power would give NaN, so it is caught here and its chroma becomes 0 too.
    const double j = achromatic > 0 ? 100 * std::pow(achromatic / aw_, c_ * z_) : 0;
    const double t =
        (50000.0 / 13 * nc_ * nbb_ * et * std::hypot(a, b)) / (ra[0] + ra[1] + 21 * ra[2] / 20);
    const double chroma =
        std::pow(t, 0.9) * std::sqrt(j / 100) * std::pow(1.64 - std::pow(0.29, n_), 0.73);
    const double m = chroma * std::pow(fl_, 0.25);
    // Stretches the dark end while keeping 0 and 100 in place: j = 50 gives 85 / 1.35, about 63.
    const double jp = 1.7 * j / (1 + 0.007 * j);
    // Compresses strong colourfulness: m = 50 comes out near 33.4, while small values hardly
    // change.
    const double mp = std::log1p(0.0228 * m) / 0.0228;
    return {jp, mp * std::cos(h), mp * std::sin(h)};
  }

 private:
  static constexpr double kM16[3][3] = {{0.401288, 0.650173, -0.051461},
                                        {-0.250268, 1.204414, 0.045854},
                                        {-0.002079, 0.048952, 0.953127}};

  // The post-adaptation cone responses of M16 responses rgb.
  Coordinates adapted(const Coordinates& rgb) const {
    Coordinates out;
    for (int k = 0; k < 3; ++k) {
      // The power is taken of the magnitude, as a response can be negative, and copysign puts the
      // sign back before the offset is added.
      const double x = std::pow(fl_ * std::fabs(dRgb_[k] * rgb[k]) / 100, 0.42);
      out[k] = std::copysign(400 * x / (x + 27.13), dRgb_[k] * rgb[k]) + 0.1;
    }
    return out;
  }

  Coordinates whiteXyz_{};
  Coordinates dRgb_{};
  double c_ = 0, nc_ = 0, fl_ = 0, n_ = 0, z_ = 0, nbb_ = 0, aw_ = 0;
};

// Fills the table row by row, the difference of bins a and b at a * kBins + b. Only uncapped RGB
// takes the first branch; a capped RGB distance goes through colourDifference like the other
// spaces.
std::vector<float> buildTable(const GroundParameters& parameters) {
  std::vector<float> table(static_cast<std::size_t>(kBins) * kBins);
  if (parameters.space == ColourSpace::kRgb && parameters.cap <= 0) {
    // dist itself between the points histMatchDist takes, so that rgb is
    // hueloom's distance float for float.
    const feature_t* centres = binCentrePoints();
    for (int a = 0; a < kBins; ++a)
      for (int b = 0; b < kBins; ++b) table[a * kBins + b] = dist(centres[a], centres[b]);
    return table;
  }
  std::vector<Coordinates> centres;
  for (int b = 0; b < kBins; ++b)
    centres.push_back(coordinatesOf(parameters.space, binCentreRgb(b)));
  for (int a = 0; a < kBins; ++a) {
    for (int b = 0; b < kBins; ++b) {
      double d =
          a == b ? 0 : colourDifference(parameters.space, centres[a], centres[b], parameters.kL);
      // A cap of 0 or less means no limit; with a cap of 30, a difference of 47.5 is stored as 30.
      if (parameters.cap > 0) d = std::min(d, parameters.cap);
      table[a * kBins + b] = static_cast<float>(d);
    }
  }
  return table;
}

const char* colourSpaceTitle(ColourSpace space) {
  switch (space) {
    case ColourSpace::kRgb:
      return "RGB";
    case ColourSpace::kCieLab:
      return "CIELab dE76";
    case ColourSpace::kCiede2000:
      return "CIEDE2000";
    case ColourSpace::kOklab:
      return "OKLab";
    case ColourSpace::kCam16Ucs:
      return "CAM16-UCS";
  }
  return "?";
}

}  // namespace

const char* distanceName(Distance distance) {
  return distance == Distance::kRgb ? "rgb" : "perceptual";
}

std::vector<std::string> distanceNames() { return {"perceptual", "rgb"}; }

std::string distanceDescription(Distance distance) {
  if (distance == Distance::kRgb)
    return "rgb distance (the Euclidean distance of bin centres in RGB, hueloom's)";
  return std::string("perceptual distance (the ") + colourSpaceTitle(kPerceptual.space) +
         " colour difference of bin centres, kL = " + sixDigits(kPerceptual.kL) + ", capped at " +
         sixDigits(kPerceptual.cap) + "; a palette's unasked share counts as other colours)";
}

// Matches against distanceName, so the two cannot drift apart; an unknown name returns false and
// leaves *distance untouched.
bool parseDistance(const std::string& name, Distance* distance) {
  for (Distance d : {Distance::kPerceptual, Distance::kRgb}) {
    if (name == distanceName(d)) {
      *distance = d;
      return true;
    }
  }
  return false;
}

const char* colourSpaceName(ColourSpace space) {
  switch (space) {
    case ColourSpace::kRgb:
      return "rgb";
    case ColourSpace::kCieLab:
      return "cielab";
    case ColourSpace::kCiede2000:
      return "ciede2000";
    case ColourSpace::kOklab:
      return "oklab";
    case ColourSpace::kCam16Ucs:
      return "cam16ucs";
  }
  return "?";
}

Coordinates coordinatesOf(ColourSpace space, int rgb) {
  switch (space) {
    case ColourSpace::kRgb:
      // Red is in the high byte: 0xff8000 gives {255, 128, 0}.
      return {double((rgb >> 16) & 0xff), double((rgb >> 8) & 0xff), double(rgb & 0xff)};
    case ColourSpace::kCieLab:
    // Both spaces share CIELab coordinates and part ways only in colourDifference.
    case ColourSpace::kCiede2000:
      return cieLabOf(rgb);
    case ColourSpace::kOklab:
      return oklab(rgb);
    case ColourSpace::kCam16Ucs: {
      // Built on first use, once even when threads race to it, since the viewing conditions are
      // the same for every colour.
      static const Cam16 model;
      return model.ucs(rgb);
    }
  }
  return {};
}

// Outside CIEDE2000 this is a Euclidean distance whose lightness term is divided by kL: with kL =
// 2, a lightness gap of 20 counts as 10. In RGB the first coordinate is red, not lightness, so kL
// is set to 1.
double colourDifference(ColourSpace space, const Coordinates& x, const Coordinates& y, double kL) {
  if (space == ColourSpace::kCiede2000) return ciede2000(x, y, kL);
  if (space == ColourSpace::kRgb) kL = 1;
  const double d0 = (x[0] - y[0]) / kL, d1 = x[1] - y[1], d2 = x[2] - y[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

GroundDistance::GroundDistance(const GroundParameters& parameters)
    : parameters_(parameters), table_(buildTable(parameters)) {}

const GroundDistance& GroundDistance::of(Distance distance) {
  if (distance == Distance::kRgb) {
    static const GroundDistance rgb(GroundParameters{ColourSpace::kRgb, 0, 0});
    return rgb;
  }
  static const GroundDistance perceptual(kPerceptual);
  return perceptual;
}

// Builds bins_, weights_ and rows_ in parallel, entry i of each describing point i: single bins
// first, then families, then the rest point. The rest has to be last because emdTo writes its
// weight to the back of the list. Zero shares get no point. rows_ keeps pointers obtained from
// ground, so ground must outlive this object.
QueryPoints::QueryPoints(const Query& query, const GroundDistance& ground)
    : balanced_(ground.parameters().restLimit > 0) {
  const std::vector<int>& values = query.values;
  HUELOOM_CHECK(values.size() == kBins);
  HUELOOM_CHECK(query.palette || query.families.empty());
  for (int b = 0; b < kBins; ++b) {
    HUELOOM_CHECK(values[b] >= 0);
    if (values[b] == 0) continue;
    bins_.push_back(b);
    weights_.push_back(static_cast<float>(values[b]));
    rows_.push_back(ground.row(b));
    sum_ += values[b];
  }
  for (const QueryFamily& family : query.families) {
    HUELOOM_CHECK(family.percent >= 0 && !family.bins.empty() && family.family >= 0);
    if (family.percent == 0) continue;
    // A family's cost to an image bin is that of its nearest member: with members at 12 and 7, the
    // entry is 7.
    std::vector<float> row(kBins, std::numeric_limits<float>::max());
    for (int f : family.bins) {
      HUELOOM_CHECK(f >= 0 && f < kBins);
      const float* from = ground.row(f);
      for (int b = 0; b < kBins; ++b) row[b] = std::min(row[b], from[b]);
    }
    // Growing ownRows_ moves the inner vectors without moving their data, so pointers already in
    // rows_ stay valid.
    ownRows_.push_back(std::move(row));
    bins_.push_back(familyPoint(family.family));
    weights_.push_back(static_cast<float>(family.percent));
    rows_.push_back(ownRows_.back().data());
    sum_ += family.percent;
  }
  const double limit = ground.parameters().restLimit;
  // A palette that asks for less than 100 percent gets a point for its unasked share. Its cost is
  // highest on the asked colours and falls to 0 at the limit: with limit 30, an image bin 8 away
  // from the nearest asked colour costs 22, one 45 away costs nothing.
  if (query.palette && limit > 0 && sum_ > 0 && sum_ < 100) {
    std::vector<float> rest(kBins, 0);
    for (int b = 0; b < kBins; ++b) {
      double nearest = limit;
      for (const float* row : rows_) nearest = std::min<double>(nearest, row[b]);
      rest[b] = static_cast<float>(limit - nearest);
    }
    ownRows_.push_back(std::move(rest));
    bins_.push_back(kRestBin);
    weights_.push_back(0);  // set per image: restWeight
    rows_.push_back(ownRows_.back().data());
  }
  // X is the point's index in rows_, not a bin, and cost looks it up that way; this runs last so
  // that size() covers every point.
  for (int i = 0; i < size(); ++i) features_.push_back(feature_t{i, 0, 0});
}

// The rest takes what the image has beyond the asked shares: for a palette of 70, an image of 100
// leaves 30 and one of 60 leaves 0.
float QueryPoints::restWeight(double imageSum) const {
  if (!hasRest()) return 0;
  return static_cast<float>(std::max(0.0, imageSum - sum_));
}

// Tells whether the two totals must be made equal by scaling. A rest point absorbs an image's
// surplus by itself, so a palette of 70 with a rest is scaled against an image of 60 but not
// against one of 100.
bool QueryPoints::scaledTo(double imageSum) const {
  return balanced_ && sum_ > 0 && imageSum > 0 && imageSum != sum_ &&
         !(hasRest() && imageSum > sum_);
}

double QueryPoints::weightSum(double imageSum) const {
  return scaledTo(imageSum) ? imageSum : sum_ + restWeight(imageSum);
}

float QueryPoints::cost(const feature_t& query, const feature_t& image, const void* self) {
  return static_cast<const QueryPoints*>(self)->rows_[query.X][image.X];
}

// Computes the distance to an image of n weighted points and, if asked, the flows. A query without
// points is infinitely far and yields no flows.
float QueryPoints::emdTo(const feature_t* image, const float* weights, int n, flow_t* flows,
                         int* flowCount) const {
  HUELOOM_CHECK(n >= 1);
  if (bins_.empty()) {
    if (flowCount != nullptr) *flowCount = 0;
    return std::numeric_limits<float>::infinity();
  }
  double imageSum = 0;
  for (int j = 0; j < n; ++j) imageSum += std::max(0.0f, weights[j]);
  const float* queryWeights = weights_.data();
  const float* imageWeights = weights;
  // One pair of buffers per thread: capacity is reused from call to call, and concurrent calls on
  // one QueryPoints don't disturb each other or weights_.
  thread_local std::vector<float> query, scaledImage;
  const bool scaled = scaledTo(imageSum);
  if (hasRest() || scaled) {
    query.assign(weights_.begin(), weights_.end());
    // Must precede the scaling below, which works on the finished query weights.
    if (hasRest()) query.back() = restWeight(imageSum);
    queryWeights = query.data();
  }
  // Each side is multiplied by the other's total: a query of 80 against an image of 100 makes both
  // sides 8000, without the fractions a factor of 1.25 would bring.
  if (scaled) {
    // u(i) T against w(j) Q: whole numbers, exact in float, the same EMD.
    for (float& u : query) u = static_cast<float>(u * imageSum);
    scaledImage.assign(weights, weights + n);
    for (float& w : scaledImage) w = static_cast<float>(w * sum_);
    imageWeights = scaledImage.data();
  }
  const signature_t first{size(), features_.data(), queryWeights};
  const signature_t second{n, image, imageWeights};
  const float distance = emd(first, second, &QueryPoints::cost, this, flows, flowCount);
  // Brings the amounts back to the image's unit: with a query total of 80, an image weight of 25
  // was solved as 2000, and 2000 / 80 is 25 again.
  if (scaled && flows != nullptr && flowCount != nullptr)
    for (int f = 0; f < *flowCount; ++f)
      flows[f].amount = static_cast<float>(flows[f].amount / sum_);
  return distance;
}

}  // namespace Hueloom
