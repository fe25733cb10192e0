// Families of colours, as people name them: every colour a person calls
// "blue". The families are the eleven basic colour terms of the xkcd
// colour survey (survey_colours.h), the words its names end in: red,
// orange, yellow, green, blue, purple, pink, brown, grey, black, white.
//
// Which bins a family holds. A bin is a cube of colours (gendescriptor.h)
// that may hold colours of several families, so a bin belongs to the
// family that names at least half of its colours (two, at an even split;
// none, when no family has half), and a family holds the bin of its term's
// own survey colour too (white's, whose neighbours the survey calls "pale
// grey"). Half, not less: the retrieval benchmark's family queries score
// 78 to 90% of their ceiling so, and 74 to 85% when a quarter is enough
// (a bin mostly of another family then counts wholly as this one). A colour is named as the retrieval benchmark names pixels
// (bench/retrieval_bench.cpp), which scores results by these families: its
// nearest survey colour by the CIELab difference among the 569 names whose
// last word, after a space or '/', is a basic term ("navy blue", "steel
// blue"; "blue/green" is green, "gray" grey). The colours of a bin are the
// 64 of levels 4, 12, 20 and 28 above its lowest in each channel. A palette asks for a family's share with
// "any blue:40" (palette_text.h); its ground distance is 0 to the family's
// bins and the distance to the nearest of them from any other
// (ground_distance.h).
#ifndef HUELOOM_RANK_PALETTES_COLOUR_FAMILIES_H_
#define HUELOOM_RANK_PALETTES_COLOUR_FAMILIES_H_

#include <string>
#include <vector>

namespace Hueloom {

constexpr int kFamilies = 11;

// "red", "orange", ..., "white": family f's term, 0 <= f < kFamilies.
const char* familyName(int family);

// The family of a term, any case ("gray" is grey); false for any other
// word.
bool findFamily(const std::string& term, int* family);

// The family's terms in order, for messages and suggestions.
std::vector<std::string> familyNames();

// The survey's own colour of the family's term (blue: #0343df), how a
// family is drawn.
int familyColour(int family);

// Whether bin b is one of the family's, and the family's bins (ascending,
// at least one).
bool inFamily(int bin, int family);
const std::vector<int>& familyBins(int family);

// The share of bin b's colours (above) that the family names, 0 to 1.
double familyShare(int bin, int family);

// Of a bin's colours, the share a family must name to hold the bin.
constexpr double kFamilyShare = 0.5;

}  // namespace Hueloom

#endif  // HUELOOM_RANK_PALETTES_COLOUR_FAMILIES_H_
