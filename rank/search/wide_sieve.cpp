/*
 * Rules out images by a cheap lower bound on their cost, sixteen or eight lanes at a time. The
 * processor's features are read once and give the widest kernel that may run; the costs are then
 * packed for one query, and the entry point hands both to the kernel asked for. A kernel goes
 * through a group block by block: it sums over the items, corrects for the weight the query does
 * not take up, compares with the bar and writes the places that remain. The two kernels do the
 * same arithmetic and differ in how they hold masks and write places.
 */
#include "rank/search/wide_sieve.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>

#include "common/check.h"
#include "gendescriptor.h"

namespace Hueloom {

namespace {

// The slack of the float bound, relative to the magnitudes it is formed
// from. Its sum of at most 512 products is within 512 x 2^-24 (3.1e-5) of
// the exact sum, the few further operations within a few 2^-24: 1e-4 is
// above all of it together.
constexpr float kFloatSlack = 1e-4f;
// Above the search's own margin (1e-6) and the float product of the bar
// and the flow.
constexpr float kBarMargin = 1e-5f;

// The conversion takes its direction from these immediates and not from the thread's rounding
// mode; the second flag keeps it from raising floating-point exceptions.
constexpr int kRoundDown = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
constexpr int kRoundUp = _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC;

// x as a half float rounded as asked, from a float rounded the same way
// (so that the two roundings stay on one side of x).
template <int kRounding>
__attribute__((target("f16c"))) std::uint16_t half(double x) {
  // The cast rounds to nearest and may land on the wrong side of x, so f is moved one float back
  // across it. For x = 0.1 the cast gives about 0.1000000015; rounding down steps to about
  // 0.0999999940, and the half float is then 0.0999756. Rounding up ends at 0.1000366.
  float f = static_cast<float>(x);
  if (kRounding == kRoundDown && f > x) f = std::nextafter(f, -3.0e38f);
  if (kRounding == kRoundUp && f < x) f = std::nextafter(f, 3.0e38f);
  return static_cast<std::uint16_t>(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(f), kRounding), 0));
}

// F16C by CPUID itself: clang 14 (the fuzzers' compiler) knows no "f16c"
// for __builtin_cpu_supports.
bool hasF16c() {
  // Leaf 1 reports F16C in ecx. __get_cpuid returns 0 where the leaf does not exist, which counts
  // as no F16C.
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0;
}

}  // namespace

unsigned widestSieve() {
  // Worked out on the first call and kept, since the answer does not change while the process
  // runs. F16C is asked for first because both kernels unpack half floats: without it the answer
  // is 0 even where AVX2 is there.
  static const unsigned lanes = !hasF16c()                          ? 0
                                : __builtin_cpu_supports("avx512f") ? 16
                                : __builtin_cpu_supports("avx2")    ? 8
                                                                    : 0;
  return lanes;
}

WideSieveCosts::WideSieveCosts(const std::vector<double>& nearest, const std::vector<double>& saved,
                               double querySum, bool rest)
    : sum(static_cast<float>(querySum)), hasRest(rest) {
  // Checked before the loop below, because half() executes F16C instructions and reads kBins
  // entries of both vectors.
  HUELOOM_CHECK(widestSieve() != 0 && nearest.size() == kBins && saved.size() == kBins);
  // Weights are whole numbers below 2^16, exact in float.
  HUELOOM_CHECK(static_cast<double>(sum) == querySum);
  // The two roundings go opposite ways, as the bound adds nearest and takes saved away. With 0.1
  // for both, the low half is 0x2E66 and the high half 0x2E67, so the entry is 0x2E672E66.
  for (int b = 0; b < kBins; ++b)
    costs.push_back(std::uint32_t{half<kRoundDown>(nearest[b])} |
                    std::uint32_t{half<kRoundUp>(saved[b])} << 16);
}

// Lane l holds the block's image l; each step of the inner loop reads item
// k of all sixteen and their costs (and betas). The bound is bounds.cpp's
// cheapImageBound, and the weights its Sides, lane by lane: all weights are
// whole numbers below 2^16, exact in float.
namespace {

// One pass over the items gathers five running values a lane: the cost sum, the dearest saving
// with its weight, the second dearest saving, and the beta sum. The bounds are then formed from
// these without reading the items again. kDual is a template parameter so that the inner loop of
// the plain form has no beta gather and no test for one.
template <bool kDual>
__attribute__((target("avx512f,f16c"))) std::size_t wideSieveLoop(
    const WideSieveCosts& costs, const WideSieveDual* dual, const Collection::Group& g,
    std::size_t begin, std::size_t end, float known, std::uint32_t* kept, std::size_t* cheapKept) {
  std::size_t cheapCount = 0;
  HUELOOM_CHECK(begin % Collection::Group::kBlock == 0 && g.bins >= 1 && !costs.costs.empty());
  const std::size_t n = g.bins;
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // An item holds its bin in the low 9 bits and its weight in the 7 above: 1541 = 3 * 512 + 5 is
  // bin 5 with weight 3.
  const __m512i binMask = _mm512_set1_epi32(511), weightMask = _mm512_set1_epi32(127);
  // lowest lies below every finite half float, so the first finite saving a lane meets replaces
  // it, even a negative one.
  const __m512 zero = _mm512_setzero_ps(), lowest = _mm512_set1_ps(-3.0e38f);
  const __m512 querySum = _mm512_set1_ps(costs.sum);
  // The bar is raised by the margin once here; later it is multiplied by each image's flow, which
  // spares a division by the flow.
  const __m512 bar = _mm512_set1_ps(known * (1 + kBarMargin));
  const __m512 slackRate = _mm512_set1_ps(kFloatSlack);
  const void* table = costs.costs.data();
  const float* beta = kDual ? dual->beta.data() : nullptr;
  std::size_t count = 0;
  for (std::size_t p = begin; p < end; p += 16) {
    const std::size_t lanes = std::min<std::size_t>(16, end - p);
    // A run may end inside a block. With begin 0 and end 37 the third block starts at 32 and has 5
    // lanes, so valid is 31; the other lanes are computed too, and this mask drops them.
    const __mmask16 valid = static_cast<__mmask16>((1u << lanes) - 1);
    const std::uint16_t* block = g.block(p);
    __m512 sum = zero, dearest = lowest, second = lowest, dearestWeight = zero, betas = zero;
    for (std::size_t k = 0; k < n; ++k) {
      const __m512i item = _mm512_cvtepu16_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + k * 16)));
      const __m512i bin = _mm512_and_si512(item, binMask);
      const __m512 w = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(item, 9), weightMask));
      // One gather fetches both costs of a bin. The narrowing below keeps the low 16 bits of each
      // lane, which is the nearest cost; shifting right by 16 first gives the saving.
      const __m512i both = _mm512_i32gather_epi32(bin, table, 4);
      const __m512 near = _mm512_cvtph_ps(_mm512_cvtepi32_epi16(both));
      const __m512 save = _mm512_cvtph_ps(_mm512_cvtepi32_epi16(_mm512_srli_epi32(both, 16)));
      sum = _mm512_add_ps(sum, _mm512_mul_ps(w, near));
      // Must come before dearest is updated: it needs the old value to see which of the two is the
      // smaller. Savings 3, 5, 4 take dearest through 3, 5, 5 and leave second at 3 after the 5
      // and at 4 after the 4.
      second = _mm512_max_ps(second, _mm512_min_ps(dearest, save));
      // Strictly greater, so of equal savings the first keeps its place and weight, and the line
      // above has already put the other into second.
      const __mmask16 up = _mm512_cmp_ps_mask(save, dearest, _CMP_GT_OQ);
      dearestWeight = _mm512_mask_mov_ps(dearestWeight, up, w);
      dearest = _mm512_mask_mov_ps(dearest, up, save);
      if (kDual) betas = _mm512_add_ps(betas, _mm512_mul_ps(w, _mm512_i32gather_ps(bin, beta, 4)));
    }
    // The load below takes sixteen sums, and fewer may be left in the array. The last ones are
    // copied into a zeroed buffer, whose spare lanes valid masks out.
    std::uint16_t tail[16] = {};
    const std::uint16_t* laneSums = g.sums.data() + p;
    if (lanes < 16) {
      std::copy(laneSums, laneSums + lanes, tail);
      laneSums = tail;
    }
    const __m512 imageSum = _mm512_cvtepi32_ps(
        _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(laneSums))));
    // With a rest, an image heavier than querySum sends its surplus to the rest. For querySum 100
    // and an image of 130, flow is 130 and amount 100; without a rest both are 100. Either way 30
    // units lie beyond. An image of 80 has flow 80 and nothing beyond.
    const __mmask16 rest = costs.hasRest ? _mm512_cmp_ps_mask(imageSum, querySum, _CMP_GT_OQ) : 0;
    const __m512 restWeight = _mm512_maskz_sub_ps(rest, imageSum, querySum);
    const __m512 flow = _mm512_min_ps(_mm512_add_ps(querySum, restWeight), imageSum);
    const __m512 amount = _mm512_mask_mov_ps(flow, rest, querySum);
    const __m512 beyond = _mm512_max_ps(_mm512_sub_ps(imageSum, amount), zero);
    // The units beyond are charged at the dearest saving up to that item's weight, and the others
    // at the second dearest. With 30 beyond, dearest 0.9 of weight 20 and second 0.5, that is 18 +
    // 5 = 23. No limit is put on the weight at the second price, which can only lower the bound.
    const __m512 leftFirst = _mm512_mul_ps(_mm512_min_ps(beyond, dearestWeight), dearest);
    const __m512 leftOthers =
        _mm512_mul_ps(_mm512_max_ps(_mm512_sub_ps(beyond, dearestWeight), zero), second);
    const __m512 bound = _mm512_sub_ps(sum, _mm512_add_ps(leftFirst, leftOthers));
    // Savings may be negative, so the slack adds up absolute values; terms of opposite sign would
    // otherwise cancel and make it too small.
    const __m512 slack = _mm512_mul_ps(
        slackRate,
        _mm512_add_ps(sum, _mm512_add_ps(_mm512_abs_ps(leftFirst), _mm512_abs_ps(leftOthers))));
    // An ordered comparison is false for NaN, so a lane without a usable bound is kept and not
    // ruled out.
    __mmask16 out =
        _mm512_cmp_ps_mask(_mm512_sub_ps(bound, slack), _mm512_mul_ps(bar, flow), _CMP_GT_OQ);
    if (kDual) {
      // Counted before the dual bound adds to out, so that this is the number the cheap bound
      // keeps by itself.
      cheapCount += static_cast<std::size_t>(__builtin_popcount(valid & ~out));
      const __mmask16 heavier = _mm512_cmp_ps_mask(imageSum, querySum, _CMP_GT_OQ);
      const __m512 dualBound =
          _mm512_add_ps(_mm512_add_ps(_mm512_set1_ps(dual->base),
                                      _mm512_mul_ps(_mm512_set1_ps(dual->perUnit), imageSum)),
                        betas);
      const __m512 dualSlack =
          _mm512_add_ps(_mm512_set1_ps(dual->slackBase),
                        _mm512_mul_ps(_mm512_set1_ps(dual->slackPerUnit), imageSum));
      // The mask leaves lanes at or below querySum at 0: the dual bound holds for heavier images
      // alone, and it can add to out but not take from it.
      out |= _mm512_mask_cmp_ps_mask(heavier, _mm512_sub_ps(dualBound, dualSlack),
                                     _mm512_mul_ps(bar, flow), _CMP_GT_OQ);
    }
    const __mmask16 keep = static_cast<__mmask16>(valid & ~out);
    const __m512i places = _mm512_add_epi32(lane, _mm512_set1_epi32(static_cast<int>(p)));
    // Compressed in a register and stored whole: kept has the room, and a
    // compressing store to memory is slow on some processors.
    _mm512_storeu_si512(kept + count, _mm512_maskz_compress_epi32(keep, places));
    // The store above writes all sixteen entries, while count moves on by the places kept, so the
    // next store overwrites the surplus. This is why kept needs 16 entries more than the run has
    // places.
    count += static_cast<std::size_t>(__builtin_popcount(keep));
  }
  *cheapKept = kDual ? cheapCount : count;
  return count;
}

// The half floats that `pick` takes out of the 32-bit lanes of both.
__attribute__((target("avx2,f16c"))) inline __m256 halves(__m256i both, __m256i pick) {
  // The shuffle leaves four half floats at the bottom of each 128-bit half, since it does not
  // cross between them. The permute with 0x08 then puts 64-bit words 0 and 2 side by side, making
  // eight in a row.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(both, pick), 0x08);
  return _mm256_cvtph_ps(_mm256_castsi256_si128(packed));
}

// The same with AVX2, eight lanes at a time: each block in two halves,
// both in one pass over its items. AVX2 has no mask registers and no
// compressing store: masks are vectors, and the few places kept are
// written one by one.
template <bool kDual>
__attribute__((target("avx2,f16c"))) std::size_t eightLaneLoop(
    const WideSieveCosts& costs, const WideSieveDual* dual, const Collection::Group& g,
    std::size_t begin, std::size_t end, float known, std::uint32_t* kept, std::size_t* cheapKept) {
  HUELOOM_CHECK(begin % Collection::Group::kBlock == 0 && g.bins >= 1 && !costs.costs.empty());
  const std::size_t n = g.bins;
  const __m256i binMask = _mm256_set1_epi32(511), weightMask = _mm256_set1_epi32(127);
  // The low (high) 16 bits of each 32, to the low 8 bytes of each 128-bit half.
  const __m256i lowHalves =
      _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9,
                       12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i highHalves =
      _mm256_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 6, 7, 10,
                       11, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256 zero = _mm256_setzero_ps(), lowest = _mm256_set1_ps(-3.0e38f);
  // All bits but the sign: ANDing with it gives the absolute value, used for the slack below.
  const __m256 signless = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 querySum = _mm256_set1_ps(costs.sum);
  const __m256 bar = _mm256_set1_ps(known * (1 + kBarMargin));
  const __m256 slackRate = _mm256_set1_ps(kFloatSlack);
  const int* table = reinterpret_cast<const int*>(costs.costs.data());
  const float* beta = kDual ? dual->beta.data() : nullptr;
  std::size_t count = 0, cheapCount = 0;
  for (std::size_t p = begin; p < end; p += 16) {
    const std::size_t lanes = std::min<std::size_t>(16, end - p);
    const std::uint16_t* block = g.block(p);
    // Index h picks the half of the block: 0 for lanes 0 to 7, 1 for lanes 8 to 15.
    __m256 sum[2] = {zero, zero}, dearest[2] = {lowest, lowest}, second[2] = {lowest, lowest};
    __m256 dearestWeight[2] = {zero, zero}, betas[2] = {zero, zero};
    for (std::size_t k = 0; k < n; ++k) {
      for (int h = 0; h < 2; ++h) {
        const __m256i item = _mm256_cvtepu16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k * 16 + 8 * h)));
        const __m256i bin = _mm256_and_si256(item, binMask);
        const __m256 w =
            _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(item, 9), weightMask));
        const __m256i both = _mm256_i32gather_epi32(table, bin, 4);
        const __m256 near = halves(both, lowHalves);
        const __m256 save = halves(both, highHalves);
        sum[h] = _mm256_add_ps(sum[h], _mm256_mul_ps(w, near));
        // As in the wider loop, second takes the old dearest and so is updated first.
        second[h] = _mm256_max_ps(second[h], _mm256_min_ps(dearest[h], save));
        const __m256 up = _mm256_cmp_ps(save, dearest[h], _CMP_GT_OQ);
        dearestWeight[h] = _mm256_blendv_ps(dearestWeight[h], w, up);
        dearest[h] = _mm256_blendv_ps(dearest[h], save, up);
        if (kDual)
          betas[h] = _mm256_add_ps(betas[h], _mm256_mul_ps(w, _mm256_i32gather_ps(beta, bin, 4)));
      }
    }
    std::uint16_t tail[16] = {};
    const std::uint16_t* laneSums = g.sums.data() + p;
    if (lanes < 16) {
      std::copy(laneSums, laneSums + lanes, tail);
      laneSums = tail;
    }
    unsigned out = 0, cheapOut = 0;
    for (int h = 0; h < 2; ++h) {
      const __m256 imageSum = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(laneSums + 8 * h))));
      // Without a rest the mask is all zeros, so restWeight becomes 0 and the blend below leaves
      // amount equal to flow.
      const __m256 rest = costs.hasRest ? _mm256_cmp_ps(imageSum, querySum, _CMP_GT_OQ) : zero;
      const __m256 restWeight = _mm256_and_ps(rest, _mm256_sub_ps(imageSum, querySum));
      const __m256 flow = _mm256_min_ps(_mm256_add_ps(querySum, restWeight), imageSum);
      const __m256 amount = _mm256_blendv_ps(flow, querySum, rest);
      const __m256 beyond = _mm256_max_ps(_mm256_sub_ps(imageSum, amount), zero);
      const __m256 leftFirst = _mm256_mul_ps(_mm256_min_ps(beyond, dearestWeight[h]), dearest[h]);
      const __m256 leftOthers =
          _mm256_mul_ps(_mm256_max_ps(_mm256_sub_ps(beyond, dearestWeight[h]), zero), second[h]);
      const __m256 bound = _mm256_sub_ps(sum[h], _mm256_add_ps(leftFirst, leftOthers));
      const __m256 slack = _mm256_mul_ps(
          slackRate, _mm256_add_ps(sum[h], _mm256_add_ps(_mm256_and_ps(leftFirst, signless),
                                                         _mm256_and_ps(leftOthers, signless))));
      const __m256 barFlow = _mm256_mul_ps(bar, flow);
      // One bit a lane, the lowest for the first. Shifted by 8 * h, lane 3 of the second half
      // becomes bit 11, the image at place p + 11.
      unsigned half = static_cast<unsigned>(
          _mm256_movemask_ps(_mm256_cmp_ps(_mm256_sub_ps(bound, slack), barFlow, _CMP_GT_OQ)));
      // Taken before the dual bound is ORed into half, so that cheapOut holds the cheap bound's
      // verdict alone.
      cheapOut |= half << (8 * h);
      if (kDual) {
        const __m256 heavier = _mm256_cmp_ps(imageSum, querySum, _CMP_GT_OQ);
        const __m256 dualBound =
            _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(dual->base),
                                        _mm256_mul_ps(_mm256_set1_ps(dual->perUnit), imageSum)),
                          betas[h]);
        const __m256 dualSlack =
            _mm256_add_ps(_mm256_set1_ps(dual->slackBase),
                          _mm256_mul_ps(_mm256_set1_ps(dual->slackPerUnit), imageSum));
        half |= static_cast<unsigned>(_mm256_movemask_ps(_mm256_and_ps(
            heavier, _mm256_cmp_ps(_mm256_sub_ps(dualBound, dualSlack), barFlow, _CMP_GT_OQ))));
      }
      out |= half << (8 * h);
    }
    const unsigned valid = (1u << lanes) - 1;
    cheapCount += static_cast<std::size_t>(__builtin_popcount(valid & ~cheapOut));
    // Takes the lowest set bit, then clears it, so places come out ascending. With p = 32 and keep
    // = 40 (bits 3 and 5) it writes 35 and then 37.
    for (unsigned keep = valid & ~out; keep != 0; keep &= keep - 1)
      kept[count++] =
          static_cast<std::uint32_t>(p) + static_cast<std::uint32_t>(__builtin_ctz(keep));
  }
  *cheapKept = kDual ? cheapCount : count;
  return count;
}

}  // namespace

std::size_t wideSieve(unsigned lanes, const WideSieveCosts& costs, const WideSieveDual* dual,
                      const Collection::Group& g, std::size_t begin, std::size_t end, float known,
                      std::uint32_t* kept, std::size_t* cheapKept) {
  // A kernel above what the processor has would stop on an illegal instruction. Where
  // widestSieve() is 0, both widths are refused.
  HUELOOM_CHECK((lanes == 16 || lanes == 8) && lanes <= widestSieve());
  if (lanes == 8) {
    if (dual != nullptr)
      return eightLaneLoop<true>(costs, dual, g, begin, end, known, kept, cheapKept);
    return eightLaneLoop<false>(costs, nullptr, g, begin, end, known, kept, cheapKept);
  }
  if (dual != nullptr)
    return wideSieveLoop<true>(costs, dual, g, begin, end, known, kept, cheapKept);
  return wideSieveLoop<false>(costs, nullptr, g, begin, end, known, kept, cheapKept);
}

}  // namespace Hueloom
