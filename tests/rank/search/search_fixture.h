// Small collections for the search's tests, and the ranking they must give,
// found the slow way.
#ifndef HUELOOM_TESTS_RANK_SEARCH_SEARCH_FIXTURE_H_
#define HUELOOM_TESTS_RANK_SEARCH_SEARCH_FIXTURE_H_

#include <random>
#include <string>
#include <vector>

#include "rank/search/ranking.h"

namespace search_fixture {

struct Fixture {
  std::vector<std::vector<int>> descriptors;
  std::vector<bool> searchable;
  std::vector<Hueloom::Query> queries;
  Hueloom::Collection collection;
};

// A descriptor of `bins` random non-zero bins near one colour (photo-like
// when spread, drawing-like when few) whose values sum to at most 100.
std::vector<int> randomDescriptor(std::mt19937& rng, int bins);

// 60 images: random ones, exact duplicates of earlier ones (equal
// distances), images that weigh nothing (all shares truncated), and images
// that could not be decoded. Queries: palettes (adding up to less than 100,
// to 100 and to more), palettes with families of colours (many bins, one
// bin, beside colours, alone), images of the collection (distance 0 to themselves
// and their duplicates), one that weighs nothing.
Fixture makeFixture(unsigned seed);

// Every searchable image, one distance at a time (under rgb by
// histMatchDist but for families, otherwise by explainMatch), sorted by distance,
// then list position.
std::vector<Hueloom::Match> bruteForce(const Fixture& f, const Hueloom::Query& query,
                                       Hueloom::Distance distance);

// "image:distance " for each match, for messages that show a ranking.
std::string show(const std::vector<Hueloom::Match>& matches);

}  // namespace search_fixture

#endif  // HUELOOM_TESTS_RANK_SEARCH_SEARCH_FIXTURE_H_
