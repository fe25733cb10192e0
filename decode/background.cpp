#include "decode/background.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <opencv2/core/hal/intrin.hpp>

#include "common/check.h"
#include "common/colour_bins.h"

namespace Hueloom {

namespace {

// The cells the first row's colours are counted in: 4 bits a channel.
constexpr int kCellBits = 4;
constexpr int kCells = 1 << (3 * kCellBits);

int cellOf(const unsigned char* pixel) {
  constexpr int shift = 8 - kCellBits;
  return ((pixel[2] >> shift) << (2 * kCellBits)) | ((pixel[1] >> shift) << kCellBits) |
         (pixel[0] >> shift);
}

bool visible(const unsigned char* pixel, bool alpha) { return !alpha || (pixel[3] & 0x80) != 0; }

// The pixels of an image's border: its first and last rows and columns.
std::uint64_t borderPixels(int width, int height) {
  const auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
  if (width == 1 || height == 1) return w * h;
  return 2 * w + 2 * (h - 2);
}

}  // namespace

Background backgroundAt(const ImageBackgrounds& backgrounds, std::size_t position) {
  const auto at = std::lower_bound(
      backgrounds.begin(), backgrounds.end(), position,
      [](const std::pair<std::size_t, Background>& b, std::size_t p) { return b.first < p; });
  return at != backgrounds.end() && at->first == position ? at->second : Background();
}

void BackgroundFinder::begin(int width, int height) {
  HUELOOM_CHECK(width > 0 && height > 0 && state_ == State::kBefore && row_ == 0 && width_ == 0);
  width_ = width;
  height_ = height;
  const std::uint64_t border = borderPixels(width, height);
  const std::uint64_t needed = (border * kBorderPercent + 99) / 100;
  missesAllowed_ = border - needed;
}

void BackgroundFinder::addRow(const unsigned char* pixels, bool alpha) {
  HUELOOM_CHECK(width_ > 0 && row_ < height_);
  if (state_ == State::kNone) return;
  if (row_ == 0) {
    chooseColour(pixels, alpha);
    if (state_ == State::kNone) return;
  }
  traceRow(pixels, alpha);
  ++row_;
  if (borderMisses_ > missesAllowed_) {
    giveUp();
  } else if (row_ == 1) {
    // The first row is the page's: the rest is worth the cube.
    measureInnerCube();
  }
}

void BackgroundFinder::chooseColour(const unsigned char* pixels, bool alpha) {
  const int channels = alpha ? 4 : 3;
  std::vector<std::uint32_t> cells(kCells, 0);
  for (int x = 0; x < width_; ++x) {
    const unsigned char* pixel = pixels + x * channels;
    if (visible(pixel, alpha)) ++cells[cellOf(pixel)];
  }
  const auto most = std::max_element(cells.begin(), cells.end());
  if (*most == 0) {
    giveUp();
    return;
  }
  const int cell = static_cast<int>(most - cells.begin());
  std::uint64_t sums[3] = {0, 0, 0};
  for (int x = 0; x < width_; ++x) {
    const unsigned char* pixel = pixels + x * channels;
    if (!visible(pixel, alpha) || cellOf(pixel) != cell) continue;
    for (int c = 0; c < 3; ++c) sums[c] += pixel[c];
  }
  for (int c = 0; c < 3; ++c) {
    colour_[c] = static_cast<int>((sums[c] + *most / 2) / *most);
    firstLevel_[c] = std::max(0, colour_[c] - kBackgroundLevels) >> 5;
  }
  // Every pixel of C lies in the box around it: when those of the first
  // row miss more of the border than it may miss, no colour is worked out.
  std::uint64_t inBox = 0;
  for (int x = 0; x < width_; ++x) {
    const unsigned char* pixel = pixels + x * channels;
    bool near = visible(pixel, alpha);
    for (int c = 0; c < 3 && near; ++c) near = std::abs(pixel[c] - colour_[c]) <= kBackgroundLevels;
    inBox += near;
  }
  if (static_cast<std::uint64_t>(width_) - inBox > missesAllowed_) {
    giveUp();
    return;
  }
  lab_ = cieLabOf(colour_[2] << 16 | colour_[1] << 8 | colour_[0]);
  box_.assign(static_cast<std::size_t>(kSide) * kSide * kSide, 0);
  state_ = State::kTracing;
}

bool BackgroundFinder::ofColour(const unsigned char* pixel) {
  int at = 0;
  for (int c = 0; c < 3; ++c) {
    const int d = pixel[c] - colour_[c];
    if (d < -kBackgroundLevels || d > kBackgroundLevels) return false;
    at = at * kSide + d + kBackgroundLevels;
  }
  unsigned char& known = box_[static_cast<std::size_t>(at)];
  if (known == 0) {
    const Coordinates lab = cieLabOf(pixel[2] << 16 | pixel[1] << 8 | pixel[0]);
    known = ciede2000(lab_, lab) <= kBackgroundDifference ? 1 : 2;
  }
  return known == 1;
}

int BackgroundFinder::candidateOf(const unsigned char* pixel) const {
  return ((pixel[2] >> 5) - firstLevel_[2]) << 2 | ((pixel[1] >> 5) - firstLevel_[1]) << 1 |
         ((pixel[0] >> 5) - firstLevel_[0]);
}

// The largest cube around C, of at most kInnerLevels a side, whose every
// colour is of C: a pixel within it is known to be of C without a look.
void BackgroundFinder::measureInnerCube() {
  inner_ = -1;
  for (int k = 0; k <= kInnerLevels; ++k) {
    unsigned char pixel[3];
    for (int b = -k; b <= k; ++b)
      for (int g = -k; g <= k; ++g)
        for (int r = -k; r <= k; ++r) {
          if (std::max({std::abs(b), std::abs(g), std::abs(r)}) != k) continue;  // seen before
          const int v[3] = {colour_[0] + b, colour_[1] + g, colour_[2] + r};
          if (std::min({v[0], v[1], v[2]}) < 0 || std::max({v[0], v[1], v[2]}) > 255) continue;
          for (int c = 0; c < 3; ++c) pixel[c] = static_cast<unsigned char>(v[c]);
          if (!ofColour(pixel)) return;
        }
    inner_ = k;
  }
}

void BackgroundFinder::classify(const unsigned char* pixels, bool alpha) {
  const int channels = alpha ? 4 : 3;
  kinds_.resize(static_cast<std::size_t>(width_));
  unsigned char* kinds = kinds_.data();
  int x = 0;
#if CV_SIMD128
  // Sixteen pixels at a time: a block all within the inner cube (a page
  // drawn flat, or with JPEG's rounding) or all beyond the box (the
  // subject) is known at once, its candidate bins by comparisons; only the
  // others are looked up pixel by pixel.
  if (inner_ >= 0) {
    cv::v_uint8x16 centre[3], high[3];
    for (int c = 0; c < 3; ++c) {
      centre[c] = cv::v_setall_u8(static_cast<unsigned char>(colour_[c]));
      // The first value of the upper of C's two levels (256 stands for
      // none: every value lies below it).
      const int upper = (firstLevel_[c] + 1) << 5;
      high[c] = cv::v_setall_u8(static_cast<unsigned char>(std::min(upper, 255)));
    }
    const bool noUpper[3] = {((firstLevel_[0] + 1) << 5) > 255, ((firstLevel_[1] + 1) << 5) > 255,
                             ((firstLevel_[2] + 1) << 5) > 255};
    const cv::v_uint8x16 box = cv::v_setall_u8(static_cast<unsigned char>(kBackgroundLevels));
    const cv::v_uint8x16 cube = cv::v_setall_u8(static_cast<unsigned char>(inner_));
    const cv::v_uint8x16 half = cv::v_setall_u8(128);
    const cv::v_uint8x16 one = cv::v_setall_u8(1);
    const cv::v_uint8x16 bits[3] = {one, cv::v_setall_u8(2), cv::v_setall_u8(4)};
    for (; x + 16 <= width_; x += 16) {
      cv::v_uint8x16 v[3], a = half;
      if (alpha) {
        cv::v_load_deinterleave(pixels + 4 * x, v[0], v[1], v[2], a);
      } else {
        cv::v_load_deinterleave(pixels + 3 * x, v[0], v[1], v[2]);
      }
      const cv::v_uint8x16 shown = a >= half;
      const cv::v_uint8x16 d =
          cv::v_max(cv::v_absdiff(v[0], centre[0]),
                    cv::v_max(cv::v_absdiff(v[1], centre[1]), cv::v_absdiff(v[2], centre[2])));
      const cv::v_uint8x16 inBox = (d <= box) & shown;
      if (!cv::v_check_any(inBox)) {
        cv::v_store(kinds + x, cv::v_setzero_u8());
        continue;
      }
      cv::v_uint8x16 kind = one;
      for (int c = 0; c < 3; ++c)
        if (!noUpper[c]) kind = kind + ((v[c] >= high[c]) & bits[c]);
      if (cv::v_check_all((d <= cube) & shown)) {
        cv::v_store(kinds + x, kind);
        continue;
      }
      // The others by the table: each lane's place in it, worked out
      // together, then one look a pixel.
      alignas(16) std::int16_t place[16];
      alignas(16) unsigned char known[16];
      boxPlaces(v, inBox, place);
      for (int k = 0; k < 16; ++k) known[k] = box_[static_cast<std::size_t>(place[k])];
      cv::v_uint8x16 looked = cv::v_load_aligned(known);
      if (cv::v_check_any((looked == cv::v_setzero_u8()) & inBox)) {
        // Colours not met before: worked out once each.
        for (int k = 0; k < 16; ++k)
          if (known[k] == 0) known[k] = ofColour(pixels + (x + k) * channels) ? 1 : 2;
        looked = cv::v_load_aligned(known);
      }
      cv::v_store(kinds + x, kind & (looked == one) & inBox);
    }
  }
#endif
  for (; x < width_; ++x) kinds[x] = kindOf(pixels + x * channels, alpha);
}

#if CV_SIMD128
// The places in box_ of sixteen pixels, channels v (B, G, R), those
// outside the box (inBox 0) at place 0: as ofColour works them out.
void BackgroundFinder::boxPlaces(const cv::v_uint8x16* v, const cv::v_uint8x16& inBox,
                                 std::int16_t* place) const {
  cv::v_int16x8 low = cv::v_setzero_s16(), high = cv::v_setzero_s16();
  const cv::v_int16x8 side = cv::v_setall_s16(static_cast<std::int16_t>(kSide));
  for (int c = 0; c < 3; ++c) {
    cv::v_uint16x8 l, h;
    cv::v_expand(v[c], l, h);
    const cv::v_int16x8 offset =
        cv::v_setall_s16(static_cast<std::int16_t>(colour_[c] - kBackgroundLevels));
    low = low * side + (cv::v_reinterpret_as_s16(l) - offset);
    high = high * side + (cv::v_reinterpret_as_s16(h) - offset);
  }
  cv::v_uint16x8 maskLow, maskHigh;
  cv::v_expand(inBox, maskLow, maskHigh);
  // The mask's bytes are 0 or 255: widened, 0 or 255; made 0 or all ones.
  low = low & cv::v_reinterpret_as_s16(maskLow == cv::v_setall_u16(255));
  high = high & cv::v_reinterpret_as_s16(maskHigh == cv::v_setall_u16(255));
  cv::v_store_aligned(place, low);
  cv::v_store_aligned(place + 8, high);
}
#endif

unsigned char BackgroundFinder::kindOf(const unsigned char* pixel, bool alpha) {
  return visible(pixel, alpha) && ofColour(pixel)
             ? static_cast<unsigned char>(1 + candidateOf(pixel))
             : 0;
}

void BackgroundFinder::traceRow(const unsigned char* pixels, bool alpha) {
  classify(pixels, alpha);
  const unsigned char* kinds = kinds_.data();
  const bool edgeRow = row_ == 0 || row_ == height_ - 1;
  if (edgeRow) {
    borderMisses_ += static_cast<std::uint64_t>(std::count(kinds, kinds + width_, 0));
  } else {
    borderMisses_ += (kinds[0] == 0) + (width_ > 1 && kinds[width_ - 1] == 0);
  }
  current_.clear();
  std::size_t above = 0;  // the first run of the row before that may touch the next run
  int x = 0;
  while (x < width_) {
    if (kinds[x] == 0) {
      ++x;
      continue;
    }
    Component component{};
    component.parent = static_cast<int>(components_.size());
    const int begin = x;
    std::uint64_t counts[kCandidateBins + 1] = {};
    countRun(kinds, &x, counts);
    for (int k = 0; k < kCandidateBins; ++k) component.counts[k] = counts[k + 1];
    component.border = edgeRow || begin == 0 || x == width_;
    components_.push_back(component);
    const Run run{begin, x, component.parent};
    current_.push_back(run);
    while (above < previous_.size() && previous_[above].end <= run.begin) ++above;
    for (std::size_t k = above; k < previous_.size() && previous_[k].begin < run.end; ++k)
      join(previous_[k].label, run.label);
  }
  settleRow();
}

// Counts the kinds of the run that starts at *x, moving *x to its end: 16
// at a time while they are one kind, as a page's are.
void BackgroundFinder::countRun(const unsigned char* kinds, int* x, std::uint64_t* counts) const {
  int at = *x;
#if CV_SIMD128
  while (at + 16 <= width_) {
    const cv::v_uint8x16 block = cv::v_load(kinds + at);
    if (!cv::v_check_all(block == cv::v_setall_u8(kinds[at]))) break;
    counts[kinds[at]] += 16;
    at += 16;
  }
#endif
  for (; at < width_ && kinds[at] != 0; ++at) ++counts[kinds[at]];
  *x = at;
}

int BackgroundFinder::root(int label) {
  while (components_[static_cast<std::size_t>(label)].parent != label) {
    Component& c = components_[static_cast<std::size_t>(label)];
    c.parent = components_[static_cast<std::size_t>(c.parent)].parent;
    label = c.parent;
  }
  return label;
}

void BackgroundFinder::join(int a, int b) {
  a = root(a);
  b = root(b);
  if (a == b) return;
  Component& kept = components_[static_cast<std::size_t>(a)];
  Component& joined = components_[static_cast<std::size_t>(b)];
  for (int k = 0; k < kCandidateBins; ++k) kept.counts[k] += joined.counts[k];
  kept.border = kept.border || joined.border;
  joined.parent = a;
}

// After a row: the components of the row before that this row does not
// continue are settled, and the row's own are numbered afresh from 0, so
// that what is held stays two rows' worth. After the last row every
// component is settled.
void BackgroundFinder::settleRow() {
  relabel_.assign(components_.size(), -1);
  next_.clear();
  for (Run& run : current_) {
    const int r = root(run.label);
    int& fresh = relabel_[static_cast<std::size_t>(r)];
    if (fresh < 0) {
      fresh = static_cast<int>(next_.size());
      next_.push_back(components_[static_cast<std::size_t>(r)]);
      next_.back().parent = fresh;
    }
    run.label = fresh;
  }
  for (const Run& run : previous_) {
    const int r = root(run.label);
    if (relabel_[static_cast<std::size_t>(r)] != -1) continue;
    settle(r);
    relabel_[static_cast<std::size_t>(r)] = -2;  // settled once
  }
  std::swap(components_, next_);
  std::swap(previous_, current_);
  if (row_ == height_ - 1) {
    for (std::size_t k = 0; k < components_.size(); ++k) settle(static_cast<int>(k));
    components_.clear();
    previous_.clear();
  }
}

void BackgroundFinder::settle(int r) {
  const Component& c = components_[static_cast<std::size_t>(r)];
  if (!c.border) return;
  for (int k = 0; k < kCandidateBins; ++k) leftOut_[k] += c.counts[k];
}

void BackgroundFinder::giveUp() {
  state_ = State::kNone;
  std::vector<unsigned char>().swap(box_);
  std::vector<Run>().swap(previous_);
  std::vector<Run>().swap(current_);
  std::vector<Component>().swap(components_);
  std::vector<Component>().swap(next_);
  std::vector<int>().swap(relabel_);
  std::vector<unsigned char>().swap(kinds_);
}

void BackgroundFinder::leaveOut(BinCounts* counts, Background* background) {
  *background = Background();
  if (state_ != State::kTracing || row_ != height_) return;
  std::uint64_t removed = 0;
  for (std::uint64_t n : leftOut_) removed += n;
  const std::uint64_t seen = counts->pixels;
  HUELOOM_CHECK(removed <= seen);
  if (removed == 0 || (seen - removed) * 100 < seen * kLeastKeptPercent) return;
  for (int k = 0; k < kCandidateBins; ++k) {
    if (leftOut_[k] == 0) continue;
    const int bin = ((firstLevel_[2] + (k >> 2 & 1)) * 8 + firstLevel_[1] + (k >> 1 & 1)) * 8 +
                    firstLevel_[0] + (k & 1);
    HUELOOM_CHECK(counts->bins[bin] >= leftOut_[k]);
    counts->bins[bin] -= leftOut_[k];
  }
  counts->pixels -= removed;
  background->rgb = colour_[2] << 16 | colour_[1] << 8 | colour_[0];
  background->share =
      static_cast<int>(std::max<std::uint64_t>(1, (removed * 10000 + seen / 2) / seen));
}

}  // namespace Hueloom
