/*
 * Runs one search on all processes of an MPI job and merges their partial rankings on process 0.
 * rank() and serve() both end in search(), where every process makes the same collective calls in
 * the same order: header, body, sizes of the replies, replies. Matches travel as flat bytes that
 * packMatches writes and unpackMatches reads back, and mergeInto then builds each query's slice.
 * stop() sends a header alone, which makes search() return early and serve() end. turn_ keeps the
 * collective calls of two requests on process 0 from interleaving.
 */
#include "rank/shards/distributed_searcher.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <queue>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/check.h"
#include "common/colour_bins.h"
#include "rank/palettes/colour_families.h"

namespace Hueloom {

namespace {

// What process 0 broadcasts first.
enum Operation : std::int64_t { kStop = 0, kSearch = 1 };
// operation, queries, distance, offset, count, exclusions, families (of
// every query together)
constexpr int kHeaderWords = 7;

// The distances a request may name, by their place here.
constexpr Distance kDistances[] = {Distance::kPerceptual, Distance::kRgb};

// Compares addresses, not contents, so the request must point at the very object
// GroundDistance::of returns. A pointer does not travel between processes, but the place in
// kDistances does: kPerceptual is sent as 0 and kRgb as 1.
std::int64_t distanceIndex(const GroundDistance* ground) {
  for (std::size_t i = 0; i < std::size(kDistances); ++i)
    if (ground == &GroundDistance::of(kDistances[i])) return static_cast<std::int64_t>(i);
  HUELOOM_CHECK(false && "a ground distance of GroundDistance::of");
  return 0;
}

// The bytes one process sends for its matches: the images it ranked (8
// bytes), then for each query, the count (8 bytes), then for each match
// its distance (4), its path's length (2), its bin count (2), the
// background left out (its colour, 4, and share, 2), the path, its items
// (2 each, collection.h's).
void put(std::string* bytes, const void* data, std::size_t size) {
  bytes->append(static_cast<const char*>(data), size);
}

// Values are copied in the machine's own representation, without padding or separators, so
// unpackMatches must take the same fields in the same order and widths. A match with a 20-byte
// path and 30 bins takes 14 + 20 + 60 = 94 bytes.
std::string packMatches(std::uint64_t ranked, const std::vector<std::vector<Match>>& matches,
                        const Collection& images, const std::vector<std::string>& paths,
                        const ImageBackgrounds& backgrounds) {
  std::string bytes;
  put(&bytes, &ranked, sizeof ranked);
  for (const std::vector<Match>& list : matches) {
    const std::uint64_t count = list.size();
    put(&bytes, &count, sizeof count);
    for (const Match& m : list) {
      const std::string& path = paths[m.image];
      // The length travels in 16 bits; a longer path would be cut short there and shift everything
      // read after it.
      HUELOOM_CHECK(path.size() <= UINT16_MAX);
      const auto length = static_cast<std::uint16_t>(path.size());
      const auto bins = static_cast<std::uint16_t>(images.binCount(m.image));
      put(&bytes, &m.distance, sizeof m.distance);
      put(&bytes, &length, sizeof length);
      put(&bytes, &bins, sizeof bins);
      const Background background = backgroundAt(backgrounds, m.image);
      const auto rgb = static_cast<std::int32_t>(background.rgb);
      const auto share = static_cast<std::uint16_t>(background.share);
      put(&bytes, &rgb, sizeof rgb);
      put(&bytes, &share, sizeof share);
      put(&bytes, path.data(), path.size());
      for (std::size_t k = 0; k < bins; ++k) {
        const std::uint16_t item = images.item(m.image, k);
        put(&bytes, &item, sizeof item);
      }
    }
  }
  return bytes;
}

// One process's matches as packMatches laid them out.
struct Received {
  float distance;
  std::string path;
  std::vector<std::uint16_t> items;
  Background background;
};

// Copies with memcpy because a field may start at any address: paths of odd length leave what
// follows them unaligned. The cursor moves on by what was read.
void take(const char** at, void* data, std::size_t size) {
  std::memcpy(data, *at, size);
  *at += size;
}

std::vector<std::vector<Received>> unpackMatches(const char* at, std::size_t queries,
                                                 std::uint64_t* ranked) {
  std::vector<std::vector<Received>> lists(queries);
  take(&at, ranked, sizeof *ranked);
  for (std::vector<Received>& list : lists) {
    std::uint64_t count = 0;
    take(&at, &count, sizeof count);
    list.resize(count);
    for (Received& m : list) {
      std::uint16_t length = 0, bins = 0;
      take(&at, &m.distance, sizeof m.distance);
      take(&at, &length, sizeof length);
      take(&at, &bins, sizeof bins);
      std::int32_t rgb = 0;
      std::uint16_t share = 0;
      take(&at, &rgb, sizeof rgb);
      take(&at, &share, sizeof share);
      m.background.rgb = rgb;
      m.background.share = share;
      // The path has no terminator in the bytes, so its length read above bounds it, and the
      // cursor is moved by hand.
      m.path.assign(at, length);
      at += length;
      m.items.resize(bins);
      take(&at, m.items.data(), bins * sizeof(std::uint16_t));
    }
  }
  return lists;
}

// Distance first, then path in byte order. This must agree with the order each process's list
// already has, since the merge only ever compares the heads of the lists.
bool receivedBefore(const Received& a, const Received& b) {
  return a.distance < b.distance || (!(b.distance < a.distance) && a.path < b.path);
}

// Ranks offset + 1 to offset + count (count 0: all after offset) of the
// processes' lists merged, a path once, into *answer's query q.
void mergeInto(const std::vector<std::vector<std::vector<Received>>>& byProcess, std::size_t q,
               std::size_t offset, std::size_t count, DistributedAnswer* answer,
               std::unordered_map<std::string, std::uint32_t>* ids) {
  using Head = std::pair<std::size_t, std::size_t>;  // (process, position)
  // priority_queue keeps its greatest element on top, so the comparison is turned round to bring
  // the nearest match there.
  const auto after = [&](const Head& a, const Head& b) {
    return receivedBefore(byProcess[b.first][q][b.second], byProcess[a.first][q][a.second]);
  };
  // Holds at most one entry a process, the next unread match of its list; processes with no match
  // for this query never enter.
  std::priority_queue<Head, std::vector<Head>, decltype(after)> heads(after);
  for (std::size_t p = 0; p < byProcess.size(); ++p)
    if (!byProcess[p][q].empty()) heads.push({p, 0});
  std::vector<Match>& matches = answer->matches[q];
  std::size_t ranked = 0;
  const std::string* last = nullptr;
  // ranked counts distinct paths, skipped ones included. With offset 2 and count 3, paths 0 and 1
  // are passed over, 2 to 4 are kept, and the loop ends when ranked is 5.
  while (!heads.empty() && (count == 0 || ranked < offset + count)) {
    const Head head = heads.top();
    heads.pop();
    const Received& m = byProcess[head.first][q][head.second];
    // The list's next match goes in before the duplicate and offset tests below, as their continue
    // would otherwise drop the rest of this process's list.
    if (head.second + 1 < byProcess[head.first][q].size())
      heads.push({head.first, head.second + 1});
    // Two processes' copies of a path have one distance, so they meet
    // next to each other.
    if (last != nullptr && *last == m.path) continue;
    // Points into byProcess, which does not change during the merge, so no copy is needed.
    last = &m.path;
    if (ranked++ < offset) continue;
    // ids is shared by all the queries of a request, so an image that two queries match is stored
    // once and both refer to the same id. That id is the next index of paths, and images gets its
    // entry in the same step to stay aligned.
    const auto [found, added] =
        ids->emplace(m.path, static_cast<std::uint32_t>(answer->paths.size()));
    if (added) {
      answer->paths.push_back(m.path);
      std::vector<std::uint16_t> bins;
      std::vector<int> values;
      for (std::uint16_t item : m.items) {
        bins.push_back(static_cast<std::uint16_t>(Collection::binOf(item)));
        values.push_back(Collection::weightOf(item));
      }
      answer->images.add(bins.data(), values.data(), bins.size(), true);
      // New ids only rise, so the backgrounds are appended in ascending order of id.
      if (m.background.found()) answer->backgrounds.emplace_back(found->second, m.background);
    }
    matches.push_back(Match{found->second, m.distance});
  }
}

// The header of a request, from process 0 to all. The others wait for it
// without keeping a CPU busy: Open MPI's blocking calls poll without
// pause, which would hold a CPU of every other process at 100% while a
// page waits for its next search. So they poll for kBusyWait (the next
// query of a batch comes sooner), then sleep between polls, pauses
// doubling from 10 us to kLongestPause: a search after a quiet spell
// waits at most that much longer.
constexpr auto kBusyWait = std::chrono::milliseconds(1);
constexpr auto kLongestPause = std::chrono::microseconds(500);

void broadcastHeader(MPI_Comm comm, std::int64_t* header, bool leader) {
  MPI_Request pending;
  // The non-blocking call only starts the broadcast: header must stay in place, and the receivers
  // must not read it, until the wait or test below reports completion.
  MPI_Ibcast(header, kHeaderWords, MPI_INT64_T, 0, comm, &pending);
  if (leader) {
    MPI_Wait(&pending, MPI_STATUS_IGNORE);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  std::chrono::microseconds pause(10);
  for (;;) {
    int done = 0;
    MPI_Test(&pending, &done, MPI_STATUS_IGNORE);
    if (done != 0) return;
    if (std::chrono::steady_clock::now() - start < kBusyWait) continue;
    std::this_thread::sleep_for(pause);
    // The pauses run 10, 20, 40, 80, 160, 320 and then 500 us, where the cap holds them.
    pause = std::min(pause * 2, std::chrono::microseconds(kLongestPause));
  }
}

}  // namespace

DistributedSearcher::DistributedSearcher(MPI_Comm comm, const Searcher& local,
                                         const std::vector<std::string>& paths,
                                         const ImageBackgrounds& backgrounds)
    : comm_(comm),
      local_(local),
      paths_(paths),
      backgrounds_(backgrounds),
      masks_(local.collection()) {
  HUELOOM_CHECK(paths.size() == local.collection().size());
  // Looks for a neighbour pair whose left path is not smaller than the right one; finding none
  // proves strict order, so a repeated path fails as well as a misplaced one.
  HUELOOM_CHECK(std::adjacent_find(paths.begin(), paths.end(), std::greater_equal<>()) ==
                paths.end());
  MPI_Comm_rank(comm_, &rank_);
  MPI_Comm_size(comm_, &size_);
}

DistributedAnswer DistributedSearcher::rank(const std::vector<Query>& queries,
                                            const SearchRequest& request,
                                            const std::vector<Exclusion>& exclusions) {
  HUELOOM_CHECK(leader());
  HUELOOM_CHECK(request.leftOut == nullptr);
  std::lock_guard<std::mutex> turn(turn_);
  // After stop() the other processes have left serve(), and a further broadcast would have no one
  // to take part in the gathering.
  HUELOOM_CHECK(!stopped_);
  // search() takes pointers it can write through, because the other processes fill these objects
  // from the broadcast; process 0 hands it copies to keep the caller's arguments const.
  std::vector<Query> asked = queries;
  SearchRequest slice = request;
  std::vector<Exclusion> leaving = exclusions;
  DistributedAnswer answer;
  search(&asked, &slice, &leaving, &answer);
  return answer;
}

DistributedAnswer DistributedSearcher::rankOne(const Query& query, const SearchRequest& request,
                                               const std::vector<Exclusion>& exclusions) {
  return rank(std::vector<Query>{query}, request, exclusions);
}

void DistributedSearcher::stop() {
  HUELOOM_CHECK(leader());
  // Waits for a search in progress, so the stop header cannot come between that search's
  // collective calls.
  std::lock_guard<std::mutex> turn(turn_);
  if (stopped_) return;
  stopped_ = true;
  // Only the first word matters to the receivers, which return before reading the others.
  std::int64_t header[kHeaderWords] = {kStop, 0, 0, 0, 0, 0};
  broadcastHeader(comm_, header, true);
}

void DistributedSearcher::serve() {
  HUELOOM_CHECK(!leader());
  for (;;) {
    std::vector<Query> queries;
    SearchRequest request;
    std::vector<Exclusion> exclusions;
    search(&queries, &request, &exclusions, nullptr);
    if (request.ground == nullptr) return;  // process 0 stopped
  }
}

void DistributedSearcher::search(std::vector<Query>* queries, SearchRequest* request,
                                 std::vector<Exclusion>* exclusions, DistributedAnswer* answer) {
  // The request, from process 0 to all.
  std::int64_t header[kHeaderWords] = {kSearch,
                                       static_cast<std::int64_t>(queries->size()),
                                       leader() ? distanceIndex(request->ground) : 0,
                                       static_cast<std::int64_t>(request->offset),
                                       static_cast<std::int64_t>(request->count),
                                       static_cast<std::int64_t>(exclusions->size()),
                                       0};
  if (leader())
    for (const Query& q : *queries) header[6] += static_cast<std::int64_t>(q.families.size());
  broadcastHeader(comm_, header, leader());
  if (header[0] == kStop) {
    request->ground = nullptr;
    return;
  }
  const auto count = static_cast<std::size_t>(header[1]);
  // Each query takes kBins weights and one more word for its palette flag, so query q starts at q
  // * (kBins + 1).
  const std::size_t words = count * (kBins + 1);
  std::vector<std::int32_t> asked(words);
  if (leader())
    for (std::size_t q = 0; q < count; ++q) {
      HUELOOM_CHECK((*queries)[q].values.size() == static_cast<std::size_t>(kBins));
      std::copy((*queries)[q].values.begin(), (*queries)[q].values.end(),
                asked.begin() + static_cast<long>(q * (kBins + 1)));
      asked[q * (kBins + 1) + kBins] = (*queries)[q].palette ? 1 : 0;
    }
  const auto leaving = static_cast<std::size_t>(header[5]);
  for (std::size_t x = 0; leader() && x < leaving; ++x) {
    asked.push_back((*exclusions)[x].rgb);
    asked.push_back((*exclusions)[x].percent);
  }
  // Changes nothing on process 0, which has just appended these words; elsewhere it makes the room
  // the broadcast needs.
  asked.resize(words + 2 * leaving);
  // Then each query's count of families, and every family and its percent:
  // a palette's "any blue" is a point of its own (ground_distance.h).
  const auto families = static_cast<std::size_t>(header[6]);
  for (std::size_t q = 0; leader() && q < count; ++q)
    asked.push_back(static_cast<std::int32_t>((*queries)[q].families.size()));
  for (std::size_t q = 0; leader() && q < count; ++q)
    for (const QueryFamily& f : (*queries)[q].families) {
      asked.push_back(f.family);
      asked.push_back(f.percent);
    }
  // The body holds queries, exclusions, family counts, then family pairs. With 2 queries, 1
  // exclusion and families 1 and 2, the counts start at 2 * (kBins + 1) + 2, the pairs 2 words
  // later, and the pairs take 6 words.
  const std::size_t familiesAt = words + 2 * leaving;
  asked.resize(familiesAt + count + 2 * families);
  HUELOOM_CHECK(asked.size() <= INT_MAX);
  MPI_Bcast(asked.data(), static_cast<int>(asked.size()), MPI_INT32_T, 0, comm_);
  if (!leader()) {
    queries->assign(count, Query());
    for (std::size_t q = 0; q < count; ++q) {
      const auto from = asked.begin() + static_cast<long>(q * (kBins + 1));
      (*queries)[q].values.assign(from, from + kBins);
      (*queries)[q].palette = from[kBins] != 0;
    }
    // Runs on across the queries, because the pairs of all of them lie end to end and only the
    // counts tell where one query's stop. The bins of a family are worked out here again and not
    // sent.
    std::size_t at = familiesAt + count;
    for (std::size_t q = 0; q < count; ++q)
      for (std::int32_t f = 0; f < asked[familiesAt + q]; ++f, at += 2)
        (*queries)[q].families.push_back(
            QueryFamily{asked[at], familyBins(asked[at]), asked[at + 1]});
    request->ground = &GroundDistance::of(kDistances[header[2]]);
    request->offset = static_cast<std::size_t>(header[3]);
    request->count = static_cast<std::size_t>(header[4]);
    exclusions->assign(leaving, Exclusion());
    for (std::size_t x = 0; x < leaving; ++x)
      (*exclusions)[x] = Exclusion{asked[words + 2 * x], asked[words + 2 * x + 1]};
  }

  // This process's first offset + count of each query: the slice of the
  // whole is among the processes' first offset + count together.
  SearchRequest mine = *request;
  // A process cannot tell which of its images fall before the offset overall, so it sends its
  // ranks from the first. For offset 20 and count 10 it ranks 30, and mergeInto drops the first 20
  // of the union; count 0 still means all.
  mine.offset = 0;
  mine.count = request->count == 0 ? 0 : request->offset + request->count;
  std::uint64_t ranked = local_.collection().searchableCount();
  std::shared_ptr<const ExclusionMask> mask;
  if (!exclusions->empty()) {
    // The shared pointer is held to the end of the function because mine.leftOut points into the
    // mask while the local searcher ranks.
    mask = masks_.of(*exclusions);
    mine.leftOut = &mask->out;
    ranked = mask->total;
  }
  const std::string bytes =
      packMatches(ranked, local_.rank(*queries, mine), local_.collection(), paths_, backgrounds_);
  // MPI takes its counts as int, so a larger reply could not be described to the gather calls.
  HUELOOM_CHECK(bytes.size() <= INT_MAX && "a process's matches fit one message; ask for fewer");
  const int size = static_cast<int>(bytes.size());
  std::vector<int> sizes(leader() ? static_cast<std::size_t>(size_) : 0);
  MPI_Gather(&size, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, comm_);
  std::vector<int> at;
  std::vector<char> gathered;
  if (leader()) {
    // Wider than int, so that the sum can be checked against INT_MAX before the offsets in at are
    // used. Replies of 100, 40 and 60 bytes start at 0, 100 and 140.
    long long total = 0;
    for (int s : sizes) {
      at.push_back(static_cast<int>(total));
      total += s;
    }
    HUELOOM_CHECK(total <= INT_MAX && "the processes' matches fit one message; ask for fewer");
    gathered.resize(static_cast<std::size_t>(total));
  }
  MPI_Gatherv(bytes.data(), size, MPI_CHAR, gathered.data(), sizes.data(), at.data(), MPI_CHAR, 0,
              comm_);
  // answer is null on the other processes, whose part ends with the gather.
  if (!leader()) return;

  std::vector<std::vector<std::vector<Received>>> byProcess;
  for (int p = 0; p < size_; ++p) {
    std::uint64_t theirs = 0;
    byProcess.push_back(
        unpackMatches(gathered.data() + at[static_cast<std::size_t>(p)], count, &theirs));
    answer->ranked += static_cast<std::size_t>(theirs);
  }
  answer->matches.assign(count, {});
  answer->bytesGathered = gathered.size();
  // The header and the body, counted once whatever the number of processes.
  answer->bytesSent = sizeof header + asked.size() * sizeof(std::int32_t);
  std::unordered_map<std::string, std::uint32_t> ids;
  for (std::size_t q = 0; q < count; ++q)
    mergeInto(byProcess, q, request->offset, request->count, answer, &ids);
  answer->images.shrinkToFit();
}

}  // namespace Hueloom
