#include "rank/ranking.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "descriptor_pool.h"
#include "emd.h"
#include "gendescriptor.h"
#include "rank/ground_distance.h"
#include "report.h"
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
double cheapestSending(const double* cost, const float* cap, int n,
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
// the ground distance from its nearest point but the rest.
struct PreparedQuery {
  QueryPoints points;
  std::vector<float> weights;  // the points' weights (the rest's: 0)
  double sum = 0;              // of the points but the rest
  std::vector<double> nearest;  // kBins entries; empty when no points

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
  }
};

// Working arrays of one thread.
struct Scratch {
  // The solver points of one image, as imagePoints fills them.
  std::size_t image = std::numeric_limits<std::size_t>::max();  // its id
  feature_t features[kBins];
  float weights[kBins];
  // Working space of lowerBound; a query's weights with its rest's set for
  // one image.
  float queryWeights[kBins + 1];
  double cost[kBins + 1];
  int order[kBins + 1];
};

// Lower bound of the EMD between q and image id (both weighing something);
// ranking.h proves it. The image's capacities are s.weights.
// REQUIRES: imagePoints(collection, id, s) has filled s.
double lowerBound(const PreparedQuery& q, const Collection& collection,
                  std::size_t id, Scratch& s) {
  HUELOOM_CHECK(s.image==id);
  const int n = static_cast<int>(collection.binCount(id));
  const std::uint16_t* bins = collection.bins(id);
  const double imageSum = collection.weightSum(id);
  const double querySum = q.points.weightSum(imageSum);
  const double flow = std::min(querySum, imageSum);
  const int m = q.points.size();
  double bound;
  const float restWeight = q.points.restWeight(imageSum);
  if (restWeight > 0) {
    // Both sides weigh imageSum, so every image unit moves: q.sum of them
    // to the palette's colours, at least nearest each, and the others to
    // the rest point at its row's cost.
    const float* rest = q.points.row(m - 1);
    double base = 0;
    for (int j = 0; j < n; ++j) {
      base += double(s.weights[j]) * rest[bins[j]];
      s.cost[j] = q.nearest[bins[j]] - rest[bins[j]];
    }
    bound = base + cheapestSending(s.cost, s.weights, n, imageSum, q.sum, s.order);
  } else {
    for (int j = 0; j < n; ++j) s.cost[j] = q.nearest[bins[j]];
    bound = cheapestSending(s.cost, s.weights, n, imageSum, flow, s.order);
  }
  if (m <= kQuerySideBins) {
    for (int i = 0; i < m; ++i) {
      const float* row = q.points.row(i);
      float least = std::numeric_limits<float>::max();
      for (int j = 0; j < n; ++j) least = std::min(least, row[bins[j]]);
      s.cost[i] = least;
    }
    const float* weights = q.weights.data();
    if (q.points.hasRest()) {
      std::copy(q.weights.begin(), q.weights.end(), s.queryWeights);
      s.queryWeights[m - 1] = restWeight;
      weights = s.queryWeights;
    }
    bound = std::max(bound, cheapestSending(s.cost, weights, m, querySum, flow, s.order));
  }
  return bound / flow;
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
  s.image = id;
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

  // Work items: query-major chunks of image ids, so that the threads share
  // one query's bar while it is being lowered.
  const std::size_t chunk = std::clamp<std::size_t>(
      images / (4 * std::size_t{options.threads}), 16, 1024);
  const std::size_t chunks = (images + chunk - 1) / chunk;
  const std::size_t items = nq * chunks;
  SystemGrant ownGrant;
  SystemGrant& grant = options.grant != nullptr ? *options.grant : ownGrant;
  // No more than the run has been granted: helpers beside this thread.
  const std::size_t granted = std::size_t{grant.helpers} + 1;
  const unsigned threads = static_cast<unsigned>(std::max<std::size_t>(
      1, std::min({std::size_t{options.threads}, items, granted})));

  std::vector<std::atomic<float>> bars(nq);
  for (auto& bar : bars) bar.store(kInfinity);
  std::vector<Keeper> keepers(nq * threads, Keeper(top));
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> emds{0}, skipped{0};

  auto work = [&](unsigned t) {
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
        const int n = imagePoints(collection, id, s);
        const float known = bar.load(std::memory_order_relaxed);
        if (options.lowerBound && known < kInfinity &&
            lowerBound(q, collection, id, s) * (1 - kSkipMargin) > known) {
          ++left;
          continue;
        }
        const float d = q.points.emdTo(s.features, s.weights, n);
        ++solved;
        if (keeper.offer(Match{image, d})) lower(bar, keeper.bar());
      }
    }
    emds += solved;
    skipped += left;
  };
  // The calling thread works as the last of them. A thread the system
  // refuses leaves its share to the others, which take work items until
  // none is left.
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  std::string refusal;
  for (unsigned t = 0; t + 1 < threads; ++t) {
    try {
      pool.emplace_back(work, t);
    } catch (const std::system_error& e) {
      refusal = e.code().message();
      break;
    }
  }
  const unsigned started = static_cast<unsigned>(pool.size()) + 1;
  work(started - 1);
  for (std::thread& thread : pool) thread.join();
  if (!refusal.empty()) {
    grant.helpers = std::min(grant.helpers, started - 1);
    if (grant.cause.empty()) grant.cause = refusal;
    if (!grant.saidFewer && options.reporter != nullptr)
      options.reporter->warning(
          "warning: the system refused a thread for the search (" + refusal +
          "); searched on " + std::to_string(started) + " of the " +
          std::to_string(threads) + " threads asked");
    grant.saidFewer = true;
  }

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
