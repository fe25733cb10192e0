#include "rank/palettes/survey_colours.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "rank/palettes/perceived_colour.h"

namespace Hueloom {

namespace {

const SurveyColour kTable[] = {
#include "survey_table.inc"
};
static_assert(sizeof kTable / sizeof kTable[0] == kSurveyColours, "the survey has 949 names");

// Words of the names left out of what is shown: waste, and 'ugly', which
// no one wants said of their picture.
const char* const kCrude[] = {"barf", "booger", "diarrhea", "poo",  "poop",
                              "puke", "shit",   "snot",     "ugly", "vomit"};

bool hasWord(const char* name, const char* word) {
  const std::size_t length = std::strlen(word);
  for (const char* at = name; (at = std::strstr(at, word)) != nullptr; at += length) {
    const bool starts = at == name || at[-1] == ' ' || at[-1] == '/';
    const bool ends = at[length] == '\0' || at[length] == ' ' || at[length] == '/';
    if (starts && ends) return true;
  }
  return false;
}

std::string folded(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// The shown colours' points, made once.
struct Shown {
  std::vector<const SurveyColour*> colours;
  std::vector<Coordinates> points;
};

const Shown& shown() {
  static const Shown table = [] {
    Shown s;
    for (const SurveyColour& c : kTable)
      if (shownSurveyName(c)) {
        s.colours.push_back(&c);
        s.points.push_back(perceivedPoint(c.rgb));
      }
    return s;
  }();
  return table;
}

}  // namespace

const SurveyColour* surveyColours() { return kTable; }

bool shownSurveyName(const SurveyColour& colour) {
  for (const char* word : kCrude)
    if (hasWord(colour.name, word)) return false;
  return true;
}

bool findSurveyName(const std::string& text, int* rgb) {
  static const std::unordered_map<std::string, int> byName = [] {
    std::unordered_map<std::string, int> all;
    for (const SurveyColour& c : kTable) all.emplace(folded(c.name), c.rgb);
    return all;
  }();
  if (text.size() > 256) return false;  // far longer than any name
  const auto it = byName.find(folded(text));
  if (it == byName.end()) return false;
  *rgb = it->second;
  return true;
}

const SurveyColour& nearestSurveyColour(int rgb) {
  rgb &= 0xffffff;
  // A palette names the same colours again and again (a page, a server's
  // requests): each colour's name is found once, some thousand colour
  // differences, and kept.
  static std::mutex mutex;
  static std::unordered_map<int, const SurveyColour*> known;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = known.find(rgb);
    if (it != known.end()) return *it->second;
  }
  const Shown& s = shown();
  const Coordinates point = perceivedPoint(rgb);
  const SurveyColour* best = s.colours.front();
  double bestDifference = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < s.colours.size(); ++k) {
    const double d = perceivedDifference(point, s.points[k]);
    if (d < bestDifference) {  // the table is by rank: ties keep the first
      bestDifference = d;
      best = s.colours[k];
    }
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (known.size() < (1u << 16)) known.emplace(rgb, best);
  return *best;
}

}  // namespace Hueloom
