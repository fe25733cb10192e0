// A solid background: one colour that covers nearly all of an image's
// border, found while the decoders stream the image's rows, so that its
// pixels can be left out of hueloom-rank's descriptor as transparent ones
// are (DescriptorKind::kSeenForeground). A product shot, a scan or a
// drawing on a plain page is then described by its subject, the colour a
// person means, not by the page.
//
// The rule, every constant below:
// - A visible pixel (alpha at least half, where there is alpha) is of a
//   colour C when its CIEDE2000 difference to C (common/cielab.h, kL = 1:
//   lightness counts in full, since a light grey object on white must not
//   pass for the page) is at most kBackgroundDifference, and no channel of
//   it lies more than kBackgroundLevels 8-bit levels from C's. Hidden
//   pixels are of no colour.
// - The candidate C is the commonest colour of the first row: its visible
//   pixels counted in cells of 4 bits a channel, C the mean of the pixels
//   of the cell that holds most (the first such cell in bin order on a tie),
//   rounded.
// - The border is the first and last rows and the first and last columns.
//   C is the background when at least kBorderPercent of the border's pixels
//   are of it.
// - The background's pixels are those of C that are 4-connected to a
//   border pixel of C through pixels of C (not 8-connected: a diagonal
//   step would leak through a one-pixel outline drawn with diagonal steps
//   into the shape it closes). A hole of C inside the subject stays.
// - They are left out unless what would remain is less than kLeastKeptPercent
//   of the visible pixels: a plain swatch, a one-colour image, stays
//   itself.
//
// Cost. The first row alone decides whether a background is possible at
// all: when more of it is not of C than the whole border may miss, nothing
// more is done for the image. Otherwise each row is cut into runs of
// pixels of C, which join the runs of the row before they touch
// (union-find over the runs of two rows, each component with the counts of
// the few bins its pixels fall in and whether it touches the border); a
// component that the next row does not continue is settled then. So the
// finder holds two rows' runs, never the image, and gives up as soon as
// the border has missed more than it may. The difference of a colour is
// worked out once per colour an image holds near C (a table of the box
// around C).
#ifndef HUELOOM_DECODE_BACKGROUND_H_
#define HUELOOM_DECODE_BACKGROUND_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>

#include "common/cielab.h"
#include "decode/bin_counter.h"

namespace Hueloom {

// The greatest CIEDE2000 difference of a pixel of the background's
// colour: about the largest that JPEG's rounding and a scanner's noise
// give a flat colour, a fraction of what tells two colours apart side by
// side (the 10 of rank/palettes/perceived_colour.h's kNearDifference).
constexpr double kBackgroundDifference = 3.0;
// The greatest difference of one channel, in 8-bit levels. For two in
// three colours and channels the difference above binds first (at 15
// levels or fewer); in saturated colours, where CIEDE2000 lets one channel
// wander far (63 levels of red on #0000d5), this does. It keeps a
// colour's pixels within two levels of each channel, so in eight bins, and
// the table of what is of the colour small (31^3 entries).
constexpr int kBackgroundLevels = 15;
// The least share of the border's pixels that the background's colour
// covers, in percent: a subject may touch the border, as a product shot's
// floor or a cropped drawing does, but a photo's border, of sky, foliage
// or a gradient, changes colour along it.
constexpr int kBorderPercent = 90;
// The least share of the visible pixels, in percent, that must remain for
// the background to be left out: less is "almost nothing", a swatch with
// a speck, which a person names by its colour. A thin product on a large
// page (a pen, 4% of its shot) is still its subject's colours.
constexpr int kLeastKeptPercent = 2;
// The greatest share a background left out may have, in 1/10000.
constexpr int kMostLeftOut = 10000 - 100 * kLeastKeptPercent;

// What was left out of a descriptor.
struct Background {
  int rgb = -1;   // the background's colour, 0xRRGGBB; -1: nothing left out
  int share = 0;  // its pixels' share of the visible ones, in 1/10000 (1 to kMostLeftOut)
  bool found() const { return rgb >= 0; }
  bool operator==(const Background& other) const {
    return rgb == other.rgb && share == other.share;
  }
};

// The backgrounds left out of a list of images: (position, background) for
// each image that had one, positions ascending.
using ImageBackgrounds = std::vector<std::pair<std::size_t, Background>>;

// The background of the image at position in backgrounds, or Background()
// for none.
Background backgroundAt(const ImageBackgrounds& backgrounds, std::size_t position);

// Finds the solid background of one image from its rows, given in order.
class BackgroundFinder {
 public:
  // Starts on an image of width x height pixels.
  // REQUIRES: width > 0, height > 0; called once, before any row.
  void begin(int width, int height);

  // The next row: width pixels of 8-bit BGR, or BGRA with alpha.
  // REQUIRES: begin() was called, and fewer than height rows were given.
  void addRow(const unsigned char* pixels, bool alpha);

  // False once the image is known to have no background: its rows need
  // not be given any more (addRow then does nothing).
  bool looking() const { return state_ != State::kNone; }

  // Gives up on the image: it has no background. For a decoder that
  // cannot give the rows in order within its memory.
  void giveUp();

  // After the last row: leaves the background out of counts, the visible
  // pixels of the whole image, and says what was left out; or, when there
  // is no background or too little would remain, leaves counts as they
  // are and *background as Background().
  // REQUIRES: counts holds the pixels the rows gave.
  void leaveOut(BinCounts* counts, Background* background);

 private:
  enum class State { kBefore, kTracing, kNone };
  static constexpr int kSide = 2 * kBackgroundLevels + 1;  // of the box around C
  static constexpr int kCandidateBins = 8;
  // The largest inner cube looked for (measureInnerCube): 9^3 colours.
  static constexpr int kInnerLevels = 4;

  // A run of pixels of C in a row: [begin, end), and its component.
  struct Run {
    int begin;
    int end;
    int label;
  };
  // A component of runs, at its root: the pixels of each candidate bin,
  // whether it touches the border, its parent (itself at a root).
  struct Component {
    std::array<std::uint64_t, kCandidateBins> counts;
    bool border;
    int parent;
  };

  void chooseColour(const unsigned char* pixels, bool alpha);
  bool ofColour(const unsigned char* pixel);
  int candidateOf(const unsigned char* pixel) const;
  void measureInnerCube();
  void classify(const unsigned char* pixels, bool alpha);
  unsigned char kindOf(const unsigned char* pixel, bool alpha);
#if CV_SIMD128
  void boxPlaces(const cv::v_uint8x16* v, const cv::v_uint8x16& inBox, std::int16_t* place) const;
#endif
  void countRun(const unsigned char* kinds, int* x, std::uint64_t* counts) const;
  void traceRow(const unsigned char* pixels, bool alpha);
  int root(int label);
  void join(int a, int b);
  void settleRow();
  void settle(int root);

  State state_ = State::kBefore;
  int width_ = 0;
  int height_ = 0;
  int row_ = 0;                     // the next row's index
  std::uint64_t borderMisses_ = 0;  // border pixels so far not of C
  std::uint64_t missesAllowed_ = 0;
  int colour_[3] = {0, 0, 0};      // C as B, G, R
  Coordinates lab_{};              // C's CIELab
  int firstLevel_[3] = {0, 0, 0};  // each channel's lowest level of C's bins
  // Whether each colour of the box around C is of C: 0 not known yet, 1
  // of C, 2 not.
  std::vector<unsigned char> box_;
  int inner_ = -1;  // every colour within this many levels of C is of C
  std::vector<Run> previous_, current_;
  std::vector<Component> components_, next_;
  std::vector<int> relabel_;
  // Each pixel of the row: 0, not of C, or 1 + its candidate bin.
  std::vector<unsigned char> kinds_;
  std::array<std::uint64_t, kCandidateBins> leftOut_{};  // of settled components
};

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_BACKGROUND_H_
