/*
 * Ranks listed images against query images and palettes by descriptor distance, and turns the
 * paths that ranking used into JPEG thumbnails. rankQueries describes both sets of images first,
 * then builds the queries, then sorts the decoded candidates for the queries that can be ranked.
 * The page refers to thumbnails by index only, so makeThumbnails must be given the collected paths
 * unchanged and the same working directory; it returns one entry per path in the same order,
 * failures included.
 */
#include "sheet_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <numeric>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "descriptor_pool.h"
#include "explain.h"
#include "gendescriptor.h"
#include "palette_index.h"
#include "utils.h"

namespace sheet_driver {

namespace {

using Hueloom::SheetPaletteItem;
using Hueloom::SheetQuery;
using Hueloom::SheetQueryKind;
using Hueloom::SheetResult;

std::vector<SheetPaletteItem> parsePalette(const std::string& text) {
  std::vector<std::string> items;
  split(text, ';', items);
  std::vector<SheetPaletteItem> palette;
  for (const std::string& item : items) {
    std::vector<std::string> parts;
    split(item, ':', parts);
    if (parts.size() != 2) continue;
    // The mask leaves 24 bits, which paletteDescriptor splits into three bytes.
    palette.push_back({static_cast<int>(hex2int(parts[0]) & 0xffffff),
                       myhex2int(parts[1])});
  }
  return palette;
}

// Of colours in one bin the greatest wins, as hueloom builds the query.
std::vector<int> paletteDescriptor(const std::vector<SheetPaletteItem>& palette) {
  // A repeated colour keeps its last percent. The map then runs in ascending colour order, so if
  // 0x102030 and 0x102031 share a bin, the percent of 0x102031 overwrites the other; they are not
  // added.
  std::map<int, int> byColour;
  for (const SheetPaletteItem& item : palette) byColour[item.rgb] = item.percent;
  std::vector<int> d(kBins, 0);
  // The low byte goes first, in OpenCV's B, G, R order: 0xff8000 becomes (0x00, 0x80, 0xff).
  for (const auto& [rgb, percent] : byColour)
    d[getIndex(cv::Vec3b(static_cast<uchar>(rgb & 0xff),
                         static_cast<uchar>((rgb >> 8) & 0xff),
                         static_cast<uchar>((rgb >> 16) & 0xff)))] = percent;
  return d;
}

// Where the file of a listed path is, seen from this process.
std::vector<std::string> resolved(const std::vector<std::string>& paths,
                                  const std::string& workingDirectory) {
  // Order and count are kept, so an index into the result also fits the list passed in. An empty
  // path stays empty.
  std::vector<std::string> out;
  for (const std::string& p : paths)
    out.push_back(!p.empty() && p[0] != '/' ? workingDirectory + "/" + p : p);
  return out;
}

}  // namespace

Hueloom::SheetPage rankQueries(const Request& request,
                               const std::string& workingDirectory,
                               std::vector<std::string>* thumbnailPaths) {
  Hueloom::SheetPage page;
  page.workingDirectory = workingDirectory;
  page.explained = request.explain;
  std::map<std::string, int> thumbnailOf;
  const auto thumbnail = [&](const std::string& path) {
    // size() is read before the push, so it is the index a new path will get; a known path keeps
    // its first one. Keys are paths as listed, so two spellings of one file get two thumbnails.
    auto [it, added] =
        thumbnailOf.emplace(path, static_cast<int>(thumbnailPaths->size()));
    if (added) thumbnailPaths->push_back(path);
    return it->second;
  };

  // The loops below index these vectors by position in the request, so they rely on one descriptor
  // per path, decoded or not.
  std::vector<Hueloom::ImageDescriptor> images =
      Hueloom::describeImages(resolved(request.list, workingDirectory),
                              Hueloom::DecodeOptions());
  std::vector<Hueloom::ImageDescriptor> queryImages =
      Hueloom::describeImages(resolved(request.images, workingDirectory),
                              Hueloom::DecodeOptions());

  int number = 0;
  for (std::size_t i = 0; i < request.images.size(); ++i) {
    SheetQuery q;
    q.number = ++number;
    q.kind = SheetQueryKind::kImage;
    q.source = request.images[i];
    q.descriptor = queryImages[i].values;
    q.thumbnail = thumbnail(q.source);
    // The note doubles as a mark: the ranking loop skips a query that has one, which leaves it on
    // the page without results.
    if (!queryImages[i].decoded)
      q.note = "cannot decode the query image" +
               (queryImages[i].note.empty() ? "" : ": " + queryImages[i].note);
    page.queries.push_back(q);
  }
  for (const std::string& text : request.palettes) {
    SheetQuery q;
    q.number = ++number;
    q.kind = SheetQueryKind::kPalette;
    q.source = text;
    q.palette = parsePalette(text);
    q.descriptor = paletteDescriptor(q.palette);
    page.queries.push_back(q);
  }

  Hueloom::PaletteIndex index;
  for (SheetQuery& q : page.queries) {
    if (!q.note.empty()) continue;
    std::vector<std::pair<float, std::size_t>> ranked;
    for (std::size_t id = 0; id < images.size(); ++id)
      if (images[id].decoded)
        ranked.emplace_back(index.histMatchDist(q.descriptor, images[id].values), id);
    // Only the distance is compared and the sort is stable, so equal distances stay in list order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t n =
        request.top == 0 ? ranked.size() : std::min(request.top, ranked.size());
    for (std::size_t r = 0; r < n; ++r) {
      SheetResult result;
      result.rank = static_cast<int>(r + 1);
      result.distance = ranked[r].first;
      result.path = request.list[ranked[r].second];
      result.descriptor = images[ranked[r].second].values;
      result.thumbnail = thumbnail(result.path);
      if (request.explain)
        result.flows = Hueloom::explainMatch(q.descriptor, result.descriptor).flows;
      q.results.push_back(std::move(result));
    }
  }
  return page;
}

std::vector<Hueloom::SheetThumbnail> makeThumbnails(
    const std::vector<std::string>& paths, const std::string& workingDirectory,
    int maxSide) {
  std::vector<Hueloom::SheetThumbnail> thumbnails;
  for (const std::string& path : resolved(paths, workingDirectory)) {
    Hueloom::SheetThumbnail t;
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the type check then turns
    // it away before imread opens the path.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
      t.reason = std::strerror(errno);
      thumbnails.push_back(t);
      continue;
    }
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) {
      t.reason = "not a regular file";
      thumbnails.push_back(t);
      continue;
    }
    cv::Mat image;
    try {
      image = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
      image.release();
    }
    if (image.empty()) {
      t.reason = "the image cannot be decoded";
      thumbnails.push_back(t);
      continue;
    }
    // The cap of 1.0 keeps small images from being enlarged. With maxSide 200, 800 x 600 gives
    // 0.25 and so 200 x 150; 4000 x 3 gives 0.05, where the short side rounds to 0 and is raised
    // to 1.
    const double scale =
        std::min(1.0, double(maxSide) / std::max(image.cols, image.rows));
    if (scale < 1.0) {
      cv::Mat small;
      cv::resize(image, small,
                 cv::Size(std::max(1, int(image.cols * scale + 0.5)),
                          std::max(1, int(image.rows * scale + 0.5))),
                 0, 0, cv::INTER_AREA);
      image = small;
    }
    t.made = cv::imencode(".jpg", image, t.jpeg, {cv::IMWRITE_JPEG_QUALITY, 82});
    if (t.made) {
      t.width = image.cols;
      t.height = image.rows;
    } else {
      t.reason = "the thumbnail cannot be encoded";
    }
    thumbnails.push_back(std::move(t));
  }
  return thumbnails;
}

}  // namespace sheet_driver
