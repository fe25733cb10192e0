#include "rank/ranking.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "emd.h"
#include "gendescriptor.h"
#include "rank/ground_distance.h"
#include "rank/search_threads.h"
#include "utils.h"

namespace Hueloom {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Relative margin of the skip test. The solver's optimum is exact and its
// result is a float rounded from a double quotient, so it lies within a few
// parts in 10^8 of the true EMD; the bound is formed in double from the same
// float costs. A bound that exceeds a k-th distance by more than this
// margin therefore proves the image's computed distance greater than it.
constexpr double kSkipMargin = 1e-6;

// The query-side bound costs a ground distance lookup for every pair of a
// query bin and an image bin; above this many query bins it is left out
// (the image-side bound costs one lookup per image bin).
constexpr int kQuerySideBins = 16;

// Least total cost of sending `amount` units from points with capacities
// cap[i] and unit costs cost[i]: cheapest first. When the capacities add up
// to no more than amount, everything is sent.
template <typename Capacity>
double cheapestSending(const double* cost, const Capacity* cap, int n,
                       double capSum, double amount, int* order) {
  double total = 0;
  if (capSum <= amount) {
    for (int i = 0; i < n; ++i) total += cost[i] * cap[i];
    return total;
  }
  for (int i = 0; i < n; ++i) order[i] = i;
  std::sort(order, order + n, [cost](int x, int y) { return cost[x] < cost[y]; });
  double left = amount;
  for (int k = 0; k < n && left > 0; ++k) {
    const double a = std::min<double>(cap[order[k]], left);
    total += a * cost[order[k]];
    left -= a;
  }
  return total;
}

// A query prepared for many images: its solver points and, per image bin,
// what the image-side bound charges a unit of that bin.
struct PreparedQuery {
  QueryPoints points;
  std::vector<float> weights;  // the points' weights (the rest's: 0)
  double sum = 0;              // of the points but the rest
  // kBins entries each; empty when no points. nearest: the ground distance
  // from the bin to the nearest point but the rest. With a rest, rest: the
  // rest's row, and nearestLessRest: nearest less rest.
  std::vector<double> nearest, rest, nearestLessRest;
  bool hasRest = false;

  PreparedQuery(const Query& query, const GroundDistance& ground)
      : points(query.values, query.palette, ground), sum(points.weightSum(0)) {
    const int m = points.size();
    const int listed = points.hasRest() ? m - 1 : m;
    for (int i = 0; i < listed; ++i) weights.push_back(points.weight(i));
    if (points.hasRest()) weights.push_back(0);
    if (m == 0) return;
    nearest.assign(kBins, std::numeric_limits<double>::max());
    for (int i = 0; i < listed; ++i) {
      const float* row = points.row(i);
      for (int b = 0; b < kBins; ++b) nearest[b] = std::min<double>(nearest[b], row[b]);
    }
    hasRest = points.hasRest();
    if (!hasRest) return;
    const float* row = points.row(m - 1);
    rest.assign(row, row + kBins);
    for (int b = 0; b < kBins; ++b) nearestLessRest.push_back(nearest[b] - rest[b]);
  }
};

// Working arrays of one thread.
struct Scratch {
  // The solver points of one image, as imagePoints fills them.
  feature_t features[kBins];
  float weights[kBins];
  // Working space of ruledOut; a query's weights with its rest's set for
  // one image.
  float queryWeights[kBins + 1];
  double cost[kBins + 1 + kQuerySideBins];  // the image's, then the query's
  int order[kBins + 1];
};

// True when the bounds of ranking.h (SearchBound bits) prove the EMD
// between q and image id, both weighing something, greater than `known`
// beyond the margin. The image is read in place: a bound that rules it
// out costs no copy of its points. The cheapest bounds come first: the
// image side without its sort (one pass), the query side (a pass per query
// point, few for palettes), then the sorted image side.
bool ruledOut(const PreparedQuery& q, const Collection& collection, std::size_t id,
              float known, unsigned bounds, bool earlyExit, Scratch& s) {
  const int n = static_cast<int>(collection.binCount(id));
  const std::uint16_t* bins = collection.bins(id);
  const std::uint8_t* weights = collection.weights(id);
  const double imageSum = collection.weightSum(id);
  // QueryPoints::restWeight and weightSum, here where they cost no call.
  const float restWeight =
      q.hasRest ? static_cast<float>(std::max(0.0, imageSum - q.sum)) : 0.0f;
  const double querySum = q.sum + restWeight;
  const double flow = std::min(querySum, imageSum);
  double greatest = 0;
  // Early, a bound decides on its own; otherwise only the greatest does,
  // which is beyond `known` exactly when one of them is.
  auto decides = [&](double bound) {
    if (earlyExit) return bound / flow * (1 - kSkipMargin) > known;
    greatest = std::max(greatest, bound);
    return false;
  };
  // The image side. With a rest both sides weigh imageSum, so every image
  // unit moves: q.sum of them to the palette's colours, at least nearest
  // each, and the others to the rest point at its row's cost.
  const bool rest = restWeight > 0;
  const double amount = rest ? q.sum : flow;
  double base = 0;
  bool sortLeft = false;  // the sorted image side is still to be formed
  if ((bounds & (kCheapImageBound | kImageBound)) != 0) {
    const double* cost = rest ? q.nearestLessRest.data() : q.nearest.data();
    double all = 0, dearest = -std::numeric_limits<double>::max();
    for (int j = 0; j < n; ++j) {
      const double c = cost[bins[j]];
      s.cost[j] = c;
      all += weights[j] * c;
      dearest = std::max(dearest, c);
      if (rest) base += weights[j] * q.rest[bins[j]];
    }
    if (imageSum <= amount) {
      if (decides(base + all)) return true;  // both bounds: nothing is left out
    } else {
      // The units beyond amount that the sort would leave out cost at most
      // dearest each.
      if ((bounds & kCheapImageBound) != 0 &&
          decides(base + all - (imageSum - amount) * dearest))
        return true;
      sortLeft = (bounds & kImageBound) != 0;
    }
  }
  const int m = q.points.size();
  if ((bounds & kQueryBound) != 0 && m <= kQuerySideBins) {
    double* least = s.cost + kBins + 1;
    for (int i = 0; i < m; ++i) {
      const float* row = q.points.row(i);
      float l = std::numeric_limits<float>::max();
      for (int j = 0; j < n; ++j) l = std::min(l, row[bins[j]]);
      least[i] = l;
    }
    const float* queryWeights = q.weights.data();
    if (q.hasRest) {
      std::copy(q.weights.begin(), q.weights.end(), s.queryWeights);
      s.queryWeights[m - 1] = restWeight;
      queryWeights = s.queryWeights;
    }
    if (decides(cheapestSending(least, queryWeights, m, querySum, flow, s.order)))
      return true;
  }
  if (sortLeft &&
      decides(base + cheapestSending(s.cost, weights, n, imageSum, amount, s.order)))
    return true;
  return !earlyExit && greatest / flow * (1 - kSkipMargin) > known;
}

// Fills s with the solver points of image id; returns their number.
int imagePoints(const Collection& collection, std::size_t id, Scratch& s) {
  const int n = static_cast<int>(collection.binCount(id));
  const std::uint16_t* bins = collection.bins(id);
  const std::uint8_t* weights = collection.weights(id);
  for (int j = 0; j < n; ++j) {
    s.features[j] = QueryPoints::imagePoint(bins[j]);
    s.weights[j] = weights[j];
  }
  return n;
}

// The images of one ranking kept by one thread: all of them, or the best
// `top` so far as a heap whose front is the worst of them.
class Keeper {
 public:
  explicit Keeper(std::size_t top) : top_(top) {}

  // True when m was kept.
  bool offer(const Match& m) {
    if (top_ == 0 || kept_.size() < top_) {
      kept_.push_back(m);
      if (top_ != 0) std::push_heap(kept_.begin(), kept_.end(), rankedBefore);
      return true;
    }
    if (!rankedBefore(m, kept_.front())) return false;
    std::pop_heap(kept_.begin(), kept_.end(), rankedBefore);
    kept_.back() = m;
    std::push_heap(kept_.begin(), kept_.end(), rankedBefore);
    return true;
  }

  // The distance that a k-th image already reaches, or +infinity.
  float bar() const {
    return top_ != 0 && kept_.size() == top_ ? kept_.front().distance : kInfinity;
  }

  std::vector<Match>& kept() { return kept_; }

 private:
  std::size_t top_;
  std::vector<Match> kept_;
};

// Lowers bar to at most value.
void lower(std::atomic<float>& bar, float value) {
  float seen = bar.load(std::memory_order_relaxed);
  while (value < seen &&
         !bar.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

void Collection::add(const std::vector<int>& values, bool searchable) {
  HUELOOM_CHECK(values.size()==kBins);
  std::uint16_t bins[kBins];
  int nonZero[kBins];
  std::size_t count = 0;
  for (int b = 0; b < kBins; ++b) {
    if (values[b] == 0) continue;
    bins[count] = static_cast<std::uint16_t>(b);
    nonZero[count++] = values[b];
  }
  add(bins, nonZero, count, searchable);
}

void Collection::add(const std::uint16_t* bins, const int* values, std::size_t count,
                     bool searchable) {
  HUELOOM_CHECK(size() < std::numeric_limits<std::uint32_t>::max());
  int sum = 0;
  for (std::size_t k = 0; k < count; ++k) {
    HUELOOM_CHECK(values[k]>0 && values[k]<=100 && bins[k]<kBins);
    HUELOOM_CHECK(k==0 || bins[k - 1]<bins[k]);
    bins_.push_back(bins[k]);
    weights_.push_back(static_cast<std::uint8_t>(values[k]));
    sum += values[k];
  }
  HUELOOM_CHECK(sum<=std::numeric_limits<std::uint16_t>::max());
  offsets_.push_back(bins_.size());
  sums_.push_back(static_cast<std::uint16_t>(sum));
  searchable_.push_back(searchable ? 1 : 0);
}

std::vector<int> Collection::descriptor(std::size_t id) const {
  std::vector<int> values(kBins, 0);
  for (std::size_t k = 0; k < binCount(id); ++k) values[bins(id)[k]] = weights(id)[k];
  return values;
}

std::size_t Collection::bytes() const {
  return offsets_.capacity() * sizeof(std::size_t) +
         bins_.capacity() * sizeof(std::uint16_t) + weights_.capacity() +
         sums_.capacity() * sizeof(std::uint16_t) + searchable_.capacity();
}

void Collection::reserve(std::size_t images) {
  offsets_.reserve(images + 1);
  sums_.reserve(images);
  searchable_.reserve(images);
}

void Collection::shrinkToFit() {
  offsets_.shrink_to_fit();
  bins_.shrink_to_fit();
  weights_.shrink_to_fit();
  sums_.shrink_to_fit();
  searchable_.shrink_to_fit();
}

std::vector<std::vector<Match>> rankQueries(
    const Collection& collection, const std::vector<Query>& queries,
    const SearchOptions& options, SearchStats* stats) {
  HUELOOM_CHECK(options.threads>=1 && options.ground!=nullptr);
  const std::size_t images = collection.size();
  std::size_t searchable = 0;
  for (std::size_t id = 0; id < images; ++id) searchable += collection.searchable(id);
  // A top that takes every image keeps everything and needs no bar.
  const std::size_t top = options.top >= searchable ? 0 : options.top;

  std::vector<PreparedQuery> prepared;
  prepared.reserve(queries.size());
  for (const Query& query : queries) prepared.emplace_back(query, *options.ground);
  const std::size_t nq = prepared.size();

  // The threads: the caller's, or ones started for this call alone.
  std::unique_ptr<SearchThreads> own;
  SearchThreads* pool = options.pool;
  if (pool == nullptr) {
    const std::size_t wanted = std::max<std::size_t>(1, nq * images);
    own = std::make_unique<SearchThreads>(
        static_cast<unsigned>(std::min<std::size_t>(options.threads, wanted)),
        options.grant, options.reporter);
    pool = own.get();
  }
  const unsigned threads = pool->size();

  // Work items: query-major chunks of image ids, so that the threads share
  // one query's bar while it is being lowered.
  const std::size_t chunk = std::clamp<std::size_t>(
      images / (4 * std::size_t{threads}), 16, 1024);
  const std::size_t chunks = (images + chunk - 1) / chunk;
  const std::size_t items = nq * chunks;

  std::vector<std::atomic<float>> bars(nq);
  for (auto& bar : bars) bar.store(kInfinity);
  std::vector<Keeper> keepers(nq * threads, Keeper(top));
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> emds{0}, skipped{0};

  const std::function<void(unsigned)> work = [&](unsigned t) {
    const auto scratch = std::make_unique<Scratch>();
    Scratch& s = *scratch;
    std::uint64_t solved = 0, left = 0;
    for (std::size_t item; (item = next.fetch_add(1)) < items;) {
      const std::size_t qi = item / chunks;
      const PreparedQuery& q = prepared[qi];
      Keeper& keeper = keepers[qi * threads + t];
      std::atomic<float>& bar = bars[qi];
      const std::size_t end = std::min(images, (item % chunks + 1) * chunk);
      for (std::size_t id = (item % chunks) * chunk; id < end; ++id) {
        if (!collection.searchable(id)) continue;
        const auto image = static_cast<std::uint32_t>(id);
        if (q.sum == 0 || collection.weightSum(id) == 0) {
          keeper.offer(Match{image, kInfinity});
          continue;
        }
        const float known = bar.load(std::memory_order_relaxed);
        if (options.lowerBound && known < kInfinity &&
            ruledOut(q, collection, id, known, options.bounds, options.earlyExit, s)) {
          ++left;
          continue;
        }
        const int n = imagePoints(collection, id, s);
        const float d = q.points.emdTo(s.features, s.weights, n);
        ++solved;
        if (keeper.offer(Match{image, d})) lower(bar, keeper.bar());
      }
    }
    emds += solved;
    skipped += left;
  };
  pool->run(work);

  std::vector<std::vector<Match>> results(nq);
  for (std::size_t qi = 0; qi < nq; ++qi) {
    std::vector<Match>& r = results[qi];
    for (unsigned t = 0; t < threads; ++t) {
      std::vector<Match>& kept = keepers[qi * threads + t].kept();
      if (r.empty()) {
        r.swap(kept);
      } else {
        r.insert(r.end(), kept.begin(), kept.end());
        std::vector<Match>().swap(kept);
      }
    }
    std::sort(r.begin(), r.end(), rankedBefore);
    if (top != 0 && r.size() > top) r.resize(top);
  }
  if (stats != nullptr) {
    stats->emds += emds;
    stats->skipped += skipped;
  }
  return results;
}

}  // namespace Hueloom
