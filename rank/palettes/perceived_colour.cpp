/*
 * Takes space and kL from the perceptual ground distance, so points and differences agree with it.
 */
#include "rank/palettes/perceived_colour.h"

namespace Hueloom {

namespace {

const GroundParameters& perceptual() {
  return GroundDistance::of(Distance::kPerceptual).parameters();
}

}  // namespace

// The mask drops bits above 0xRRGGBB: 0xff102030 is read as 0x102030.
Coordinates perceivedPoint(int rgb) { return coordinatesOf(perceptual().space, rgb & 0xffffff); }

double perceivedDifference(const Coordinates& x, const Coordinates& y) {
  return colourDifference(perceptual().space, x, y, perceptual().kL);
}

}  // namespace Hueloom
