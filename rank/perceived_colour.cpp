/*
 * Converts and compares colours by the space and kL of the perceptual ground distance.
 */
#include "rank/perceived_colour.h"

namespace Hueloom {

namespace {

const GroundSpec& perceptual() {
  return GroundDistance::of(Distance::kPerceptual).spec();
}

}  // namespace

Coordinates perceivedPoint(int rgb) { return coordinatesOf(perceptual().space, rgb & 0xffffff); }

// Both points must lie in perceptual().space, as perceivedPoint makes them.
double perceivedDifference(const Coordinates& x, const Coordinates& y) {
  return colourDifference(perceptual().space, x, y, perceptual().kL);
}

}  // namespace Hueloom
