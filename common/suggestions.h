// "Did you mean ...?": the words a mistyped word was probably meant to be,
// for messages about colour names and options.
#ifndef HUELOOM_COMMON_SUGGESTIONS_H_
#define HUELOOM_COMMON_SUGGESTIONS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace Hueloom {

// The number of edits that turn a into b: a character inserted, removed
// or replaced, or two neighbouring characters swapped (the optimal string
// alignment distance), compared byte for byte. When the answer would
// exceed limit, returns limit + 1 instead. The work is at most
// a.size() * b.size() steps, and none when the sizes differ by more than
// limit.
std::size_t editDistance(const std::string& a, const std::string& b, std::size_t limit);

// The candidates closest to word, at most three, in candidate order:
// those at the smallest edit distance, when that is at most 1 + size/5
// (one slip in a short word, more in a long one). None for a word longer
// than 64 bytes, which is no slip of the keyboard: the work stays small
// for any input.
std::vector<std::string> closestWords(const std::string& word,
                                      const std::vector<std::string>& candidates);

// "did you mean A?", "did you mean A or B?", "did you mean A, B or C?",
// each word as quoted() writes it, or as it is (options, which are the
// program's own words) when quote is false; "" when words is empty.
std::string didYouMean(const std::vector<std::string>& words, bool quote = true);

}  // namespace Hueloom

#endif  // HUELOOM_COMMON_SUGGESTIONS_H_
