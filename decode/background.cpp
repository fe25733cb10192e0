#include "decode/background.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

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
  if (borderMisses_ > missesAllowed_) giveUp();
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

void BackgroundFinder::traceRow(const unsigned char* pixels, bool alpha) {
  const int channels = alpha ? 4 : 3;
  const bool edgeRow = row_ == 0 || row_ == height_ - 1;
  current_.clear();
  std::size_t above = 0;  // the first run of the row before that may touch the next run
  int x = 0;
  while (x < width_) {
    const unsigned char* pixel = pixels + x * channels;
    if (!visible(pixel, alpha) || !ofColour(pixel)) {
      if (edgeRow || x == 0 || x == width_ - 1) ++borderMisses_;
      ++x;
      continue;
    }
    Component component{};
    component.parent = static_cast<int>(components_.size());
    const int begin = x;
    do {
      ++component.counts[static_cast<std::size_t>(candidateOf(pixel))];
      ++x;
      pixel += channels;
    } while (x < width_ && visible(pixel, alpha) && ofColour(pixel));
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
