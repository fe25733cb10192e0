/*
 * Converts colours to bin numbers and bins back to centre colours, and builds descriptors from a
 * palette or an image file. Both colour forms go through binOfChannels, red first; palettes are
 * filled in here, while image files are left to describeFile.
 */
#include "gendescriptor.h"

#include <unistd.h>

#include <array>
#include <iostream>

#include "common/check.h"
#include "decode/describe.h"
#include "decode/files.h"
#include "emd.h"

cv::Vec3b binCentre(int bin) {
  HUELOOM_CHECK(bin >= 0 && bin < kBins);
  // Red needs no mask because the check keeps bin below 512. Bin 83 has levels 1, 2, 3 and gives
  // 48, 80, 112.
  return cv::Vec3b(static_cast<uchar>(32 * (bin >> 6) + 16),
                   static_cast<uchar>(32 * ((bin >> 3) & 7) + 16),
                   static_cast<uchar>(32 * (bin & 7) + 16));
}

int binCentreRgb(int bin) {
  const cv::Vec3b c = binCentre(bin);
  return (c[0] << 16) | (c[1] << 8) | c[2];
}

const feature_t* binCentrePoints() {
  static const std::array<feature_t, kBins> points = [] {
    std::array<feature_t, kBins> built{};
    for (int bin = 0; bin < kBins; ++bin) {
      const cv::Vec3b c = binCentre(bin);
      built[bin] = feature_t{c[0], c[1], c[2]};
    }
    return built;
  }();
  return points.data();
}

int getIndex(const cv::Vec3b& p) { return Hueloom::binOfChannels(p[2], p[1], p[0]); }

int getIndex(int rgb) {
  const int bin = colourBin(rgb);
  std::cout << "rgb:" << (bin >> 6) << " " << ((bin >> 3) & 7) << " " << (bin & 7) << std::endl;
  return bin;
}

int colourBin(int rgb) {
  // Unsigned, so a negative rgb shifts in zeros; higher channels' bits stay in the arguments for
  // binOfChannels to drop.
  const auto channels = static_cast<unsigned>(rgb);
  return Hueloom::binOfChannels(channels >> 16, channels >> 8, channels);
}

std::vector<int> paletteDescriptor(const std::map<int, int>& palette, std::vector<int>* winners) {
  std::vector<int> descriptor(kBins, 0);
  if (winners != nullptr) winners->assign(kBins, -1);
  for (const auto& entry : palette) {
    const int bin = colourBin(entry.first);
    // Assigned, not summed: 0x000000 at 30 and 0x010101 at 20 share bin 0, which ends at 20.
    descriptor[bin] = entry.second;
    if (winners != nullptr) (*winners)[bin] = entry.first;
  }
  return descriptor;
}

std::vector<int> gendescriptor(std::string filename, bool* decoded) {
  // Stays all zeros, with ok false, when the file cannot be opened.
  std::vector<int> descriptor(kBins, 0);
  std::string note;
  bool ok = false;
  // Only a regular file is decoded: a FIFO or a device would wait forever.
  const int fd = Hueloom::openRegular(filename, nullptr);
  if (fd >= 0) {
    ok = Hueloom::describeFile(fd, &descriptor, &note);
    close(fd);
  }
  if (decoded != nullptr) *decoded = ok;
  return descriptor;
}
