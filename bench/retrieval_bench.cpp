// How well each candidate distance finds what people would call the colour
// asked for: a retrieval-quality benchmark from the xkcd colour survey's
// names (bench/data/xkcd_colours.tsv, made by bench/xkcd_colours.py from
// Debian's python3-matplotlib; CC0 1.0) and the real collections of this
// machine, each the files of some Debian packages (kSets): the two the
// distance was chosen on, Debian's mate-backgrounds, gnome-backgrounds and
// plasma-workspace-wallpapers as "photos", openclipart-png as "clipart";
// and three held out of that choice, to see whether it generalises:
// desktop backgrounds of other desktops (sway-backgrounds, ukui-wallpapers,
// lomiri-wallpapers), game art (pingus-data, frozen-bubble-data) and icon
// themes (oxygen-icon-theme, gnome-icon-theme). A set whose packages are
// not installed is left out, saying so.
//
// usage: retrieval_bench [NAMES_TSV [CANDIDATE_PREFIX]]
//
// Naming. Every visible pixel (alpha >= 128) of every image is named by
// its nearest survey colour (at 6 bits a channel) among the names whose last
// word is one of the eleven basic colour terms (black, white, grey/gray,
// red, orange, yellow, green, blue, purple, pink, brown): "dark forest
// green", "navy blue", "steel blue", "light grey". The pixel's category is
// that last word. Nearest is measured in CIELab (dE76) and, as a check that
// the naming space does not decide the outcome, in CAM16-UCS.
//
// Queries. The 60 most often given of those names, each a one-colour
// palette of its survey colour at P = 100, 75, 50 and 25 percent; and, for
// the shipped distance, the eleven families ("any blue", colour_families.h)
// at the same P, scored by category. An image
// with share s (percent of its visible pixels) of the query's category
// scores g = 1 - |s - P| / max(P, 100 - P): 1 with the share asked, 0 with
// the farthest share from it. A query's quality is the mean g of its top
// 10 over the mean g of the best 10 images of the collection (the
// ceiling), in percent; "name" is the same with s the share named exactly
// the query's name. The tables give the mean over the 60 queries, each
// collection ranked on its own.
//
// Descriptors are the histograms of the visible pixels (alpha >= 128, as
// hueloom-rank describes images), computed here from the same decoded
// pixels.
//
// Candidates: hueloom's distance (rgb), the shipped perceptual one, and
// CIELab dE76, CIEDE2000, OKLab and CAM16-UCS, with lightness weighed 1 or
// 1/2 (kL), uncapped and capped at 10 to 45; a capped candidate gives
// palettes their rest (ground_distance.h) at its cap, an uncapped one keeps
// hueloom's palettes; a few give the rest a limit of its own. A summary
// closes the tables, then the newcomer's cases over solid swatches.
//
// The second argument, when given, keeps only the candidates whose label
// starts with it (and rgb), for quick looks.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "gendescriptor.h"
#include "rank/palettes/colour_families.h"
#include "rank/search/ground_distance.h"
#include "rank/search/ranking.h"

namespace {

using Hueloom::ColourSpace;
using Hueloom::Coordinates;
using Hueloom::GroundDistance;
using Hueloom::GroundParameters;

struct Name {
  int rank;
  std::string name, category;
  int rgb;
};

const char* const kBasic[] = {"black", "white", "grey",   "red",  "orange", "yellow",
                              "green", "blue",  "purple", "pink", "brown"};

// The basic term a name ends in, or "".
std::string headOf(const std::string& name) {
  const std::size_t cut = name.find_last_of(" /");
  std::string head = cut == std::string::npos ? name : name.substr(cut + 1);
  if (head == "gray") head = "grey";
  for (const char* basic : kBasic)
    if (head == basic) return head;
  return "";
}

std::vector<Name> readNames(const std::string& path) {
  std::ifstream in(path);
  std::vector<Name> names;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("rank\t", 0) == 0) continue;
    std::istringstream fields(line);
    std::string rank, name, colour;
    std::getline(fields, rank, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, colour, '\t');
    const std::string head = headOf(name);
    if (head.empty() || colour.size() != 7) continue;
    names.push_back(Name{std::stoi(rank), name, head, std::stoi(colour.substr(1), nullptr, 16)});
  }
  std::sort(names.begin(), names.end(),
            [](const Name& a, const Name& b) { return a.rank < b.rank; });
  return names;
}

// Per colour at 6 bits a channel (r << 12 | g << 6 | b), the nearest name.
std::vector<std::uint16_t> namingTable(const std::vector<Name>& names, ColourSpace space) {
  std::vector<Coordinates> at;
  for (const Name& n : names) at.push_back(Hueloom::coordinatesOf(space, n.rgb));
  std::vector<std::uint16_t> table(1 << 18);
  std::atomic<int> next{0};
  auto work = [&] {
    for (int r; (r = next.fetch_add(1)) < 64;) {
      for (int g = 0; g < 64; ++g) {
        for (int b = 0; b < 64; ++b) {
          const int rgb = ((r * 4 + 2) << 16) | ((g * 4 + 2) << 8) | (b * 4 + 2);
          const Coordinates c = Hueloom::coordinatesOf(space, rgb);
          double best = 1e300;
          std::size_t which = 0;
          for (std::size_t k = 0; k < at.size(); ++k) {
            const double d = Hueloom::colourDifference(space, c, at[k]);
            if (d < best) best = d, which = k;
          }
          table[(r << 12) | (g << 6) | b] = static_cast<std::uint16_t>(which);
        }
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    pool.emplace_back(work);
  for (auto& t : pool) t.join();
  return table;
}

struct Image {
  bool ok = false;
  std::vector<int> descriptor;             // visible pixels, truncated percent
  std::vector<std::vector<double>> named;  // per naming: percent per name
};

// Decodes path and describes its visible pixels under every naming table.
Image describe(const std::string& path, const std::vector<std::vector<std::uint16_t>>& naming,
               std::size_t nameCount) {
  Image image;
  cv::Mat m = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (m.empty()) return image;
  if (m.depth() == CV_16U) m.convertTo(m, CV_8U, 1.0 / 257);
  if (m.depth() != CV_8U) return image;
  if (m.channels() == 1) {
    cv::cvtColor(m, m, cv::COLOR_GRAY2BGRA);
  } else if (m.channels() == 2) {  // grey and alpha
    std::vector<cv::Mat> planes;
    cv::split(m, planes);
    cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, m);
  } else if (m.channels() == 3) {
    cv::cvtColor(m, m, cv::COLOR_BGR2BGRA);
  }
  if (m.channels() != 4) return image;
  std::vector<std::uint64_t> bins(kBins, 0);
  std::vector<std::vector<std::uint64_t>> counts(naming.size(),
                                                 std::vector<std::uint64_t>(nameCount, 0));
  std::uint64_t visible = 0;
  for (int y = 0; y < m.rows; ++y) {
    const cv::Vec4b* row = m.ptr<cv::Vec4b>(y);
    for (int x = 0; x < m.cols; ++x) {
      const cv::Vec4b p = row[x];
      if (p[3] < 128) continue;
      ++visible;
      ++bins[((p[2] >> 5) << 6) | ((p[1] >> 5) << 3) | (p[0] >> 5)];
      const int key = ((p[2] >> 2) << 12) | ((p[1] >> 2) << 6) | (p[0] >> 2);
      for (std::size_t t = 0; t < naming.size(); ++t) ++counts[t][naming[t][key]];
    }
  }
  if (visible == 0) return image;
  image.ok = true;
  image.descriptor.assign(kBins, 0);
  for (int b = 0; b < kBins; ++b)
    image.descriptor[b] = static_cast<int>(double(bins[b]) / double(visible) * 100.0);
  for (const auto& c : counts) {
    std::vector<double> share(nameCount);
    for (std::size_t k = 0; k < nameCount; ++k) share[k] = 100.0 * double(c[k]) / double(visible);
    image.named.push_back(std::move(share));
  }
  return image;
}

struct Candidate {
  std::string label;
  GroundParameters parameters;
};

std::string labelOf(const GroundParameters& s) {
  std::string label = Hueloom::colourSpaceName(s.space);
  if (s.kL != 1) label += " kL " + std::to_string(static_cast<int>(s.kL));
  if (s.cap > 0) label += " cap " + std::to_string(static_cast<int>(s.cap));
  if (s.restLimit != s.cap) label += " rest " + std::to_string(static_cast<int>(s.restLimit));
  return label;
}

// The collections: a label, the Debian packages whose image files make it,
// and whether the distance was chosen on it.
struct SetSource {
  const char* label;
  std::vector<const char*> packages;
  bool tuned;
};
const SetSource kSets[] = {
    {"photos", {"mate-backgrounds", "gnome-backgrounds", "plasma-workspace-wallpapers"}, true},
    {"clipart", {"openclipart-png"}, true},
    {"backgrounds", {"sway-backgrounds", "ukui-wallpapers", "lomiri-wallpapers"}, false},
    {"game art", {"pingus-data", "frozen-bubble-data"}, false},
    {"icons", {"oxygen-icon-theme", "gnome-icon-theme"}, false},
};

// The PNG, JPEG and WebP files (or links to files) the packages installed,
// sorted; none for a package that is not installed.
std::vector<std::string> packageImages(const std::vector<const char*>& packages) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  for (const char* package : packages) {
    const std::string command = std::string("dpkg-query -L ") + package + " 2>/dev/null";
    FILE* list = popen(command.c_str(), "r");
    if (list == nullptr) continue;
    char line[4096];
    while (std::fgets(line, sizeof line, list) != nullptr) {
      std::string path(line);
      while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
      std::string ext = fs::path(path).extension().string();
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::error_code ec;
      if ((ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp") &&
          fs::is_regular_file(path, ec))
        paths.push_back(path);
    }
    pclose(list);
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

double relevance(double share, int percent) {
  return 1 - std::fabs(share - percent) / std::max(percent, 100 - percent);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string namesFile = argc > 1 && argv[1][0] != 0 ? argv[1] : HUELOOM_XKCD_COLOURS;
  const std::vector<Name> names = readNames(namesFile);
  if (names.size() < 100) {
    std::fprintf(stderr,
                 "retrieval_bench: cannot read the survey's names from %s "
                 "(bench/xkcd_colours.py writes them)\n",
                 namesFile.c_str());
    return 1;
  }
  std::vector<std::string> categories(std::begin(kBasic), std::end(kBasic));
  std::map<std::string, int> categoryIndex;
  for (std::size_t k = 0; k < categories.size(); ++k) categoryIndex[categories[k]] = int(k);

  const ColourSpace namings[] = {ColourSpace::kCieLab, ColourSpace::kCam16Ucs};
  std::vector<std::vector<std::uint16_t>> naming;
  for (ColourSpace space : namings) naming.push_back(namingTable(names, space));

  // The collections.
  struct Set {
    std::string label;
    bool tuned;
    std::vector<Image> images;
    Hueloom::Collection collection;
  };
  std::vector<Set> sets;
  std::vector<std::vector<std::string>> setPaths;
  for (const SetSource& source : kSets) {
    std::vector<std::string> paths = packageImages(source.packages);
    if (paths.empty()) {
      std::printf("%s: none of its packages is installed; left out\n", source.label);
      continue;
    }
    sets.push_back(Set{source.label, source.tuned, {}, {}});
    setPaths.push_back(std::move(paths));
  }
  const int setCount = static_cast<int>(sets.size());
  for (int si = 0; si < setCount; ++si) {
    const std::vector<std::string>& paths = setPaths[si];
    std::vector<Image>& images = sets[si].images;
    images.resize(paths.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < paths.size();)
        images[i] = describe(paths[i], naming, names.size());
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
      pool.emplace_back(work);
    for (auto& t : pool) t.join();
    std::size_t ok = 0;
    for (const Image& im : images) {
      sets[si].collection.add(im.ok ? im.descriptor : std::vector<int>(kBins, 0), im.ok);
      ok += im.ok;
    }
    std::printf("%s: %zu images, %zu with visible pixels\n", sets[si].label.c_str(), paths.size(),
                ok);
  }

  // Queries: the 60 most often given names, at four shares.
  const int percents[] = {100, 75, 50, 25};
  struct Asked {
    std::size_t name;
    int percent;
  };
  std::vector<Asked> asked;
  std::vector<Hueloom::Query> queries;
  for (std::size_t n = 0; n < 60; ++n) {
    for (int p : percents) {
      asked.push_back({n, p});
      queries.push_back(Hueloom::Query{paletteDescriptor({{names[n].rgb, p}}), true});
    }
  }

  std::vector<Candidate> candidates;
  candidates.push_back({"rgb (hueloom)", GroundParameters{ColourSpace::kRgb, 0, 0}});
  candidates.push_back(
      {"perceptual (default)", GroundDistance::of(Hueloom::Distance::kPerceptual).parameters()});
  for (ColourSpace space : {ColourSpace::kCieLab, ColourSpace::kCiede2000, ColourSpace::kOklab,
                            ColourSpace::kCam16Ucs}) {
    for (double kL : {1.0, 2.0}) {
      for (double cap : {0.0, 10.0, 15.0, 20.0, 25.0, 30.0, 35.0, 45.0}) {
        const GroundParameters parameters{space, cap, cap, kL};
        candidates.push_back({labelOf(parameters), parameters});
      }
      // The rest at a limit of its own.
      for (double cap : {0.0, 30.0})
        for (double rest : {10.0, 20.0, 30.0})
          if (rest != cap) {
            const GroundParameters parameters{space, cap, rest, kL};
            candidates.push_back({labelOf(parameters), parameters});
          }
    }
  }
  if (argc > 2) {  // a candidate subset, by label prefix, for quick looks
    std::vector<Candidate> kept;
    for (const Candidate& c : candidates)
      if (c.label.rfind(argv[2], 0) == 0 || c.label.rfind("rgb", 0) == 0) kept.push_back(c);
    candidates = kept;
  }

  // The share s of every image for every query, per naming and measure
  // (category, name), and the ceilings: none depends on the candidate.
  const std::size_t nq = queries.size();
  // shares[ni][measure][si][q][image]
  std::vector<std::vector<std::vector<std::vector<std::vector<double>>>>> shares(naming.size());
  std::vector<std::vector<std::vector<std::vector<double>>>> ceilings(naming.size());
  for (std::size_t ni = 0; ni < naming.size(); ++ni) {
    shares[ni].resize(2);
    ceilings[ni].resize(2);
    for (int measure = 0; measure < 2; ++measure) {
      shares[ni][measure].resize(setCount);
      ceilings[ni][measure].resize(setCount);
      for (int si = 0; si < setCount; ++si) {
        const std::vector<Image>& images = sets[si].images;
        // Category shares of every image, once.
        std::vector<std::vector<double>> byCategory(images.size(),
                                                    std::vector<double>(categories.size(), 0));
        for (std::size_t i = 0; i < images.size(); ++i)
          if (images[i].ok)
            for (std::size_t k = 0; k < names.size(); ++k)
              byCategory[i][categoryIndex[names[k].category]] += images[i].named[ni][k];
        auto& s = shares[ni][measure][si];
        s.assign(nq, std::vector<double>(images.size(), 0));
        ceilings[ni][measure][si].assign(nq, 0);
        for (std::size_t q = 0; q < nq; ++q) {
          const std::size_t n = asked[q].name;
          std::vector<double> all;
          for (std::size_t i = 0; i < images.size(); ++i) {
            if (!images[i].ok) continue;
            s[q][i] = measure == 1 ? images[i].named[ni][n]
                                   : byCategory[i][categoryIndex[names[n].category]];
            all.push_back(relevance(s[q][i], asked[q].percent));
          }
          std::sort(all.rbegin(), all.rend());
          for (std::size_t k = 0; k < 10 && k < all.size(); ++k)
            ceilings[ni][measure][si][q] += all[k];
        }
      }
    }
  }

  // quality[ni][measure][si][candidate][percent index]
  std::vector<std::vector<std::vector<std::vector<std::vector<double>>>>> quality(
      naming.size(), std::vector<std::vector<std::vector<std::vector<double>>>>(
                         2, std::vector<std::vector<std::vector<double>>>(
                                setCount, std::vector<std::vector<double>>(
                                              candidates.size(), std::vector<double>(4, 0)))));
  const double bench0 = bench::wallSeconds();
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const GroundDistance ground(candidates[c].parameters);
    for (int si = 0; si < setCount; ++si) {
      Hueloom::SearchOptions options;
      options.ground = &ground;
      options.threads = std::max(1u, std::thread::hardware_concurrency());
      const auto results = rankQueries(sets[si].collection, queries, options);
      for (std::size_t ni = 0; ni < naming.size(); ++ni) {
        for (int measure = 0; measure < 2; ++measure) {
          for (std::size_t q = 0; q < nq; ++q) {
            double got = 0;
            for (const Hueloom::Match& m : results[q])
              got += relevance(shares[ni][measure][si][q][m.image], asked[q].percent);
            const double ceiling = ceilings[ni][measure][si][q];
            const std::size_t pi = q % 4;
            quality[ni][measure][si][c][pi] += (ceiling > 0 ? 100 * got / ceiling : 100) / 60;
          }
        }
      }
    }
  }
  std::fprintf(stderr, "ranked %zu candidates in %.1f s\n", candidates.size(),
               bench::wallSeconds() - bench0);

  std::printf(
      "\nquality of the top 10, %% of the ceiling (mean of 60 names); "
      "columns: P = 100, 75, 50, 25, and their mean\n");
  for (std::size_t ni = 0; ni < naming.size(); ++ni) {
    for (int measure = 0; measure < 2; ++measure) {
      for (int si = 0; si < setCount; ++si) {
        std::printf("\n%s, %s, named in %s:\n", sets[si].label.c_str(),
                    measure == 0 ? "category (basic term)" : "name (exact survey name)",
                    Hueloom::colourSpaceName(namings[ni]));
        std::printf("  %-26s %6s %6s %6s %6s  %6s\n", "candidate", "100", "75", "50", "25", "mean");
        for (std::size_t c = 0; c < candidates.size(); ++c) {
          const std::vector<double>& v = quality[ni][measure][si][c];
          std::printf("  %-26s %6.1f %6.1f %6.1f %6.1f  %6.1f\n", candidates[c].label.c_str(), v[0],
                      v[1], v[2], v[3], (v[0] + v[1] + v[2] + v[3]) / 4);
        }
      }
    }
  }

  // One figure per candidate and set: the mean over namings and P, by
  // category and by name; then the mean of the sets chosen on ("tuned",
  // the figure the distance was chosen by) and of those held out.
  std::printf("\nsummary, mean quality (both namings, every P), category / name:\n  %-26s",
              "candidate");
  for (const Set& set : sets) std::printf(" %13s", set.label.c_str());
  std::printf(" %13s %13s\n", "tuned", "held out");
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    std::printf("  %-26s", candidates[c].label.c_str());
    double group[2][2] = {{0, 0}, {0, 0}};  // [held out][measure]
    int groupSets[2] = {0, 0};
    for (int si = 0; si < setCount; ++si) {
      double part[2] = {0, 0};
      for (std::size_t ni = 0; ni < naming.size(); ++ni)
        for (int measure = 0; measure < 2; ++measure)
          for (double v : quality[ni][measure][si][c])
            part[measure] += v / (4.0 * double(naming.size()));
      std::printf("   %5.1f/%5.1f", part[0], part[1]);
      const int held = sets[si].tuned ? 0 : 1;
      group[held][0] += part[0];
      group[held][1] += part[1];
      ++groupSets[held];
    }
    for (int held = 0; held < 2; ++held)
      std::printf("   %5.1f/%5.1f", groupSets[held] ? group[held][0] / groupSets[held] : 0.0,
                  groupSets[held] ? group[held][1] / groupSets[held] : 0.0);
    std::printf("\n");
  }

  // Families under the shipped distance: "any TERM" at each P, scored by
  // the category, against the term's own survey colour asked alone.
  {
    const GroundDistance& ground = GroundDistance::of(Hueloom::Distance::kPerceptual);
    std::printf(
        "\nfamilies, perceptual, category named in cielab, mean over P (any TERM / the term's "
        "colour):\n");
    for (int si = 0; si < setCount; ++si) {
      const std::vector<Image>& images = sets[si].images;
      double family = 0, colour = 0;
      int terms = 0;
      for (int f = 0; f < Hueloom::kFamilies; ++f) {
        const std::string term = Hueloom::familyName(f);
        const int ci = categoryIndex.at(term);
        // The category share of every image, named in CIELab.
        std::vector<double> share(images.size(), 0);
        for (std::size_t i = 0; i < images.size(); ++i)
          if (images[i].ok)
            for (std::size_t k = 0; k < names.size(); ++k)
              if (categoryIndex[names[k].category] == ci) share[i] += images[i].named[0][k];
        for (int p : percents) {
          std::vector<double> all;
          for (std::size_t i = 0; i < images.size(); ++i)
            if (images[i].ok) all.push_back(relevance(share[i], p));
          std::sort(all.rbegin(), all.rend());
          double ceiling = 0;
          for (std::size_t k = 0; k < 10 && k < all.size(); ++k) ceiling += all[k];
          Hueloom::Query any(std::vector<int>(kBins, 0), true, {{f, Hueloom::familyBins(f), p}});
          const Hueloom::Query plain(paletteDescriptor({{Hueloom::familyColour(f), p}}), true);
          Hueloom::SearchOptions options;
          options.ground = &ground;
          options.threads = std::max(1u, std::thread::hardware_concurrency());
          const auto results = rankQueries(sets[si].collection, {any, plain}, options);
          for (int which = 0; which < 2; ++which) {
            double got = 0;
            for (const Hueloom::Match& m : results[which]) got += relevance(share[m.image], p);
            (which == 0 ? family : colour) += ceiling > 0 ? 100 * got / ceiling : 100;
          }
          ++terms;
        }
      }
      std::printf("  %-12s %6.1f / %6.1f\n", sets[si].label.c_str(), family / terms,
                  colour / terms);
    }
  }

  // The newcomer's cases over solid swatches: each query's ranking of them.
  std::printf("\nsolid swatches, each query's ranking (nearest first):\n");
  const int swatches[] = {0x4a4a4a, 0x777777, 0x707070, 0x29ab87, 0x0b3d0b, 0x228b22,
                          0x4682b4, 0x000080, 0x800080, 0x2e8b57, 0x001146, 0x191970};
  Hueloom::Collection solid;
  for (int rgb : swatches) solid.add(paletteDescriptor({{rgb, 100}}), true);
  const int cases[][2] = {{0x228b22, 100}, {0x000080, 100}, {0x800080, 100}};
  for (const Candidate& cand : candidates) {
    const GroundDistance ground(cand.parameters);
    Hueloom::SearchOptions options;
    options.ground = &ground;
    options.top = 0;
    std::printf("  %s\n", cand.label.c_str());
    for (const auto& c : cases) {
      const auto r =
          rankQueries(solid, {Hueloom::Query{paletteDescriptor({{c[0], c[1]}}), true}}, options);
      std::printf("    %06x:%d:", c[0], c[1]);
      for (std::size_t k = 0; k < 6; ++k)
        std::printf(" %06x(%.3g)", swatches[r[0][k].image], r[0][k].distance);
      std::printf("\n");
    }
  }
  return 0;
}
