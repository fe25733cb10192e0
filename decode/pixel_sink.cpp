/*
 * Rewrites 8-bit pixels in place, to swap their red and blue or to undo premultiplied alpha.
 */
#include "decode/pixel_sink.h"

#include <algorithm>

namespace Hueloom {

void swapRedBlue(unsigned char* pixels, int count, int channels) {
  for (int i = 0; i < count; ++i, pixels += channels) std::swap(pixels[0], pixels[2]);
}

void unpremultiply(unsigned char* pixels, int count) {
  for (int i = 0; i < count; ++i, pixels += 4) {
    const unsigned alpha = pixels[3];
    // Zero cannot be divided by. Otherwise 64 at alpha 128 gives (16320 + 64) / 128 = 128.
    if (alpha == 255 || alpha == 0) continue;
    for (int k = 0; k < 3; ++k)
      pixels[k] =
          static_cast<unsigned char>(std::min(255u, (pixels[k] * 255u + alpha / 2) / alpha));
  }
}

}  // namespace Hueloom
