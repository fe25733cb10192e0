// How well each candidate distance finds what people would call the colour
// asked for: a retrieval-quality benchmark from the xkcd colour survey's
// names (bench/data/xkcd_colours.tsv, made by bench/xkcd_colours.py from
// Debian's python3-matplotlib; CC0 1.0) and the real collections of this
// machine (Debian's mate-backgrounds, gnome-backgrounds and
// plasma-workspace-wallpapers as "photos", openclipart-png as "clipart").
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
// palette of its survey colour at P = 100, 75, 50 and 25 percent. An image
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

  // The two collections.
  std::vector<std::string> photos, clipart;
  for (const std::string& p : bench::realImages(false)) {
    if (p.find("/doc/") != std::string::npos) continue;
    (p.find("/openclipart/") != std::string::npos ? clipart : photos).push_back(p);
  }
  struct Set {
    std::string label;
    std::vector<Image> images;
    Hueloom::Collection collection;
  };
  std::vector<Set> sets(2);
  sets[0].label = "photos";
  sets[1].label = "clipart";
  for (int si = 0; si < 2; ++si) {
    const std::vector<std::string>& paths = si == 0 ? photos : clipart;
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
      shares[ni][measure].resize(2);
      ceilings[ni][measure].resize(2);
      for (int si = 0; si < 2; ++si) {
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
                                2, std::vector<std::vector<double>>(candidates.size(),
                                                                    std::vector<double>(4, 0)))));
  const double bench0 = bench::wallSeconds();
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const GroundDistance ground(candidates[c].parameters);
    for (int si = 0; si < 2; ++si) {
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
      for (int si = 0; si < 2; ++si) {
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

  // One figure per candidate: the mean over sets, measures, namings and P.
  std::printf(
      "\nsummary, mean quality: photos category, clipart category, photos name, "
      "clipart name (both namings), all\n");
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    double part[2][2] = {{0, 0}, {0, 0}};
    for (std::size_t ni = 0; ni < naming.size(); ++ni)
      for (int measure = 0; measure < 2; ++measure)
        for (int si = 0; si < 2; ++si)
          for (double v : quality[ni][measure][si][c])
            part[measure][si] += v / (4.0 * double(naming.size()));
    std::printf("  %-26s %6.1f %6.1f %6.1f %6.1f  %6.1f\n", candidates[c].label.c_str(), part[0][0],
                part[0][1], part[1][0], part[1][1],
                (part[0][0] + part[0][1] + part[1][0] + part[1][1]) / 4);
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
