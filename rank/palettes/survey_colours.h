// The names people give colours: the xkcd colour survey (Randall Munroe,
// 2010), 949 names with the colour its participants gave each, released
// under CC0 1.0 (the Creative Commons public domain dedication) and
// shipped by Debian's python3-matplotlib (matplotlib/_color_data.py,
// XKCD_COLORS), which states that licence. bench/xkcd_colours.py writes
// them into bench/data/xkcd_colours.tsv, from which the build makes this
// table; the names and colours are the survey's facts, not choices of ours.
// Ours are which names are shown (shownSurveyName) and how a colour is
// given one (nearestSurveyColour).
#ifndef HUELOOM_RANK_PALETTES_SURVEY_COLOURS_H_
#define HUELOOM_RANK_PALETTES_SURVEY_COLOURS_H_

#include <cstddef>
#include <string>

namespace Hueloom {

struct SurveyColour {
  const char* name;  // lower case: letters, spaces, ' / - ("robin's egg blue")
  int rgb;           // 0xRRGGBB
  int rank;          // 1: the name given most often
};

// The table, most often given first.
const SurveyColour* surveyColours();
constexpr std::size_t kSurveyColours = 949;

// Whether a name is one hueloom-rank shows. The survey's participants
// wrote what they liked, and a few names are crude words for bodily waste
// ("puke green") or call the colour ugly: those are left out of what is
// shown (their colours have neighbours of decent names), and still read
// when typed.
bool shownSurveyName(const SurveyColour& colour);

// The colour of a survey name as a person may write it: any case, blanks
// (space, tab) anywhere ignored, so "Navy Blue" and "navyblue" are navy
// blue. False, *rgb untouched, for any other text.
bool findSurveyName(const std::string& text, int* rgb);

// The shown survey colour nearest to rgb (0xRRGGBB) by the perceptual
// difference (perceived_colour.h), the colour itself, not its bin; equal
// differences go to the name given more often. A survey colour is its own
// nearest.
const SurveyColour& nearestSurveyColour(int rgb);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_PALETTES_SURVEY_COLOURS_H_
