// The named colours of CSS: the 148 keywords of CSS Color Module Level 4
// (section 6.1, "Named Colors") with their sRGB values, as that module
// defines them. Names and values are facts of the standard, not choices of
// ours. They are what a palette may be written with; what hueloom-rank
// shows are the colour survey's names (colourName).
//
// Some colours have two names (aqua and cyan, fuchsia and magenta, and the
// seven gray/grey pairs such as darkgray and darkgrey); both are names of
// the colour, and colourName gives the one first in alphabetical order.
#ifndef HUELOOM_RANK_PALETTES_COLOUR_NAMES_H_
#define HUELOOM_RANK_PALETTES_COLOUR_NAMES_H_

#include <cstddef>
#include <string>

namespace Hueloom {

struct NamedColour {
  const char* name;  // lower case, letters only
  int rgb;           // 0xRRGGBB
};

// The table, in alphabetical order of the names.
const NamedColour* namedColours();
constexpr std::size_t kNamedColours = 148;

// The colour of a name as a person may write it: any case, with blanks
// (space, tab) anywhere ignored, so "Forest Green" is forestgreen. A CSS
// name first; then a name of the colour survey (survey_colours.h: "navy
// blue", "dusty rose"), so where both name a colour ("green", "teal") the
// CSS one is meant. Returns false, *rgb untouched, when it names no colour.
bool findColourName(const std::string& text, int* rgb);

// The name a person would give rgb (0xRRGGBB): the name of the colour
// survey nearest to the colour itself by the perceptual difference
// (nearestSurveyColour, survey_colours.h), as people name colours, not
// the CSS keyword of its bin.
std::string colourName(int rgb);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_PALETTES_COLOUR_NAMES_H_
