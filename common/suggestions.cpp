/*
 * Suggests words for a mistyped one: closestWords keeps the candidates at the least editDistance,
 * and didYouMean joins such a list into a question, with no state held between calls.
 */
#include "common/suggestions.h"

#include <algorithm>

#include "common/text.h"

namespace Hueloom {

std::size_t editDistance(const std::string& a, const std::string& b, std::size_t limit) {
  const std::size_t n = a.size(), m = b.size();
  const std::size_t over = limit + 1;
  // Each insertion or removal changes the size by one, so the difference in sizes is a lower bound
  // on the distance.
  if ((n > m ? n - m : m - n) > limit) return over;
  // Three rows of the dynamic programme: the one before the previous is
  // for a swap of two characters.
  std::vector<std::size_t> before(m + 1), previous(m + 1), row(m + 1);
  for (std::size_t j = 0; j <= m; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    row[0] = i;
    std::size_t best = row[0];
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t cell = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
      // Turns "ab" into "ba" at cost 1, where two replacements would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        cell = std::min(cell, before[j - 2] + 1);
      row[j] = cell;
      best = std::min(best, cell);
    }
    // Every later cell is at least the smallest of this row.
    if (best > limit) return over;
    // Rotates the rows without copying: row gets the oldest one, whose cells the next pass
    // overwrites.
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return std::min(previous[m], over);
}

std::vector<std::string> closestWords(const std::string& word,
                                      const std::vector<std::string>& candidates) {
  if (word.empty() || word.size() > 64) return {};
  const std::size_t allowed = 1 + word.size() / 5;
  std::size_t smallest = allowed + 1;
  std::vector<std::string> closest;
  for (const std::string& candidate : candidates) {
    const std::size_t d = editDistance(word, candidate, allowed);
    // A candidate equal to word is skipped without lowering smallest, so near ones can still be
    // offered.
    if (d == 0 || d > allowed || d > smallest) continue;
    if (d < smallest) {
      smallest = d;
      closest.clear();
    }
    // The scan goes on once three are held, since a closer candidate still replaces them all.
    if (closest.size() < 3) closest.push_back(candidate);
  }
  return closest;
}

std::string didYouMean(const std::vector<std::string>& words, bool quote) {
  if (words.empty()) return "";
  std::string text = "did you mean ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += quote ? Hueloom::quoted(words[i]) : words[i];
  }
  return text + "?";
}

}  // namespace Hueloom
