// The colour index of an image collection, and the queries against it.
//
// Life of an index: construct (fills the 512 bin centres), loadPics (the
// image paths), buildIndex (one descriptor per image, then the inverted
// index), printDescriptors, then any number of searches, which only read.
//
// The inverted index has, for every colour bin b:
//   picIndex[b]   every image once, as {percentage in b, image id}, sorted
//                 ascending by percentage with std::sort (the order among
//                 equal percentages is std::sort's, and it shows in results);
//   colorIndex[b] one {percentage, last} per run of equal percentage in
//                 picIndex[b], last being the position of the run's final
//                 record; for N > 0 images the final run has last == N - 1.
//
// A query turns into a 512-bin query descriptor. For every bin whose query
// value d is not zero, searchHist finds the run with the greatest
// percentage not above d (or the first run when d is below all), takes the
// four images at positions last-2 .. last+1 (clamped to the list) as one
// candidate group, and merges the groups with getVectorIntersection.
// printResult ranks the candidates by Earth Mover's Distance.
//
// Every line goes to standard output and is flushed.
#ifndef HUELOOM_PALETTE_INDEX_H_
#define HUELOOM_PALETTE_INDEX_H_

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace Hueloom {

// One percent run of a per-bin image list.
struct ColorPercent {
  int colorPercent;  // percentage shared by every image of the run, 0..100
  int last;          // position of the run's final image in the list
};

// One image's entry in a per-bin image list.
struct SingleColor {
  int colorPercent;  // the image's descriptor value for the bin, 0..100
  int fileId;        // the image id
};

class Reporter;

class PaletteIndex {
 public:
  // Warnings and progress go to reporter (common/reporter.h); by default to
  // standard error, as the program shows them.
  PaletteIndex();
  explicit PaletteIndex(Reporter& reporter);
  ~PaletteIndex();

  // Appends every line of the image list file to the image paths, as
  // LineReader (common/line_reader.h) reads them: split at line feeds only, so
  // blanks and a carriage return stay in a path and an empty line is an
  // empty path; a byte-order mark at the start of the file is no part of
  // the first path. Line i is image id i. Returns false when the file
  // cannot be opened or read, with the cause (strerror's text) in *error
  // when error is not null; the paths of the lines read before a read error
  // stay appended. Prints nothing.
  [[nodiscard]] bool loadPics(const std::string& filelist, std::string* error = nullptr);

  // Computes every image's descriptor, then the per-bin image lists and run
  // lists; prints six lines, two of them with the processor time taken.
  // Runs once, after loadPics. Warns, once, when a path
  // that ends in a carriage return names no file and the same path without
  // it does: the list was saved with Windows line ends.
  void buildIndex();

  // Prints "descriptors size N".
  void printDescriptors() const;

  // Earth Mover's Distance between two 512-value descriptors: every bin is
  // a point at its bin centre weighted by the descriptor value, with
  // Euclidean ground distance. +infinity when either side weighs nothing.
  float histMatchDist(const std::vector<int>& a, const std::vector<int>& b) const;

  // Merges two candidate lists. An empty one yields a copy of the other, in
  // its order. Otherwise both are sorted in place and walked from the
  // front: equal fronts give one entry, the smaller front is taken alone,
  // and the walk stops when either list is used up (the rest of the other
  // is dropped). At least one list must be non-empty.
  std::vector<int> getVectorIntersection(std::vector<int>& a, std::vector<int>& b) const;

  // Prints "candidate images are: " and every candidate with its distance
  // in list order, then "similar images are: " and, ascending, every
  // distinct distance with the last candidate that had it.
  void printResult(const std::vector<int>& desc, const std::vector<int>& final) const;

  // The image query: prints the query image's descriptor, then searches.
  // Returns false when the image could not be decoded (it is then searched
  // as 512 zeros).
  bool search(const std::string& fileName) const;

  // The image query with the query image's descriptor already computed (by
  // describeImages, decode/descriptor_pool.h): prints it, then searches.
  void searchImage(const std::vector<int>& descriptor) const;

  // The palette query: prints every colour's bin levels ("rgb:R G B", in
  // colour order), then searches the palette's descriptor
  // (paletteDescriptor, gendescriptor.h: of colours in one bin the greatest
  // wins). q must not be empty.
  void search(const std::map<int, int>& q) const;

  // Candidate selection for one query descriptor; fills final and calls
  // printResult. final must be empty on entry.
  void searchHist(const std::vector<int>& desc, std::vector<int>& final) const;

  // Ordering of the per-bin image lists: by percentage only.
  static bool myfunction(const SingleColor& a, const SingleColor& b);

 private:
  friend struct PaletteIndexPeer;  // palette_index_peer.h: tests, benchmarks

  // The inverted index from the descriptors: per bin, every image sorted by
  // its percentage, then the runs of equal percentage.
  void sortPerBinLists();

  Reporter* reporter_;
  std::vector<cv::Vec3b> colors;  // bin centres, element 0 red, 2 blue
  std::vector<std::vector<ColorPercent>> colorIndex;
  std::vector<std::vector<SingleColor>> picIndex;
  std::vector<std::vector<int>> descriptors;
  std::vector<std::string> fileNames;
  int total_colors;
  int group;
};

}  // namespace Hueloom

#endif  // HUELOOM_PALETTE_INDEX_H_
