// The named colours of CSS: the 148 keywords of CSS Color Module Level 4
// (section 6.1, "Named Colors") with their sRGB values, as that module
// defines them. Names and values are facts of the standard, not choices of
// ours; what is ours is how a colour is given a name (colourName).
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

// Whether the name is one of the basic colour keywords (black, silver,
// gray, white, maroon, red, purple, fuchsia, green, lime, olive, yellow,
// navy, blue, teal, aqua: the colours of HTML 4 and CSS 1), the names
// people know best.
bool basicColourName(const std::string& name);

// The colour of a name as a person may write it: any case, with blanks
// (space, tab) anywhere ignored, so "Forest Green" is forestgreen. Returns
// false, *rgb untouched, when it names no colour.
bool findColourName(const std::string& text, int* rgb);

// The name of the CSS colour a person would call rgb (0xRRGGBB), judged
// the way hueloom-rank sees colours: in 512 bins of 32 levels a channel,
// where every colour of one bin is the same colour (gendescriptor.h).
// When named colours fall into rgb's own bin, the name is one of them:
// a basic colour keyword when there is one, otherwise the one nearest to
// rgb by the perceptual difference (perceived_colour.h). When none does, the
// name of the nearest named colour, in every bin. Equal differences go to
// the first name in the table.
// *named receives that colour's value when named is given.
std::string colourName(int rgb, int* named = nullptr);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_PALETTES_COLOUR_NAMES_H_
