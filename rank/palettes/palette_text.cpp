#include "rank/palettes/palette_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>

#include "common/suggestions.h"
#include "common/text.h"
#include "rank/palettes/colour_families.h"
#include "rank/palettes/colour_names.h"

namespace Hueloom {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// parsePalette's key of a family: above every colour's value.
constexpr int kFamilyKey = 0x1000000;

std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The first byte of text that is no hex digit, or text.size().
std::size_t firstNonHex(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && isHexDigit(text[i])) ++i;
  return i;
}

int hexValue(const std::string& digits) {
  int value = 0;
  for (char c : digits) {
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + d;
  }
  return value;
}

// A whole number of decimal digits; values past the int range saturate.
int wholeNumber(const std::string& digits) {
  long long value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  }
  return static_cast<int>(value);
}

std::string hexDigitsNote(std::size_t count, const std::string& form) {
  return std::to_string(count) + (count == 1 ? " hex digit" : " hex digits") +
         "; a colour has 6 (" + form + ")";
}

// The names a word that names no colour may have meant: the word folded
// as findColourName folds it.
std::string nameSuggestion(const std::string& word) {
  std::string folded;
  for (char c : word) {
    if (c == ' ' || c == '\t') continue;
    if (folded.size() > 64) return "";  // no slip of the keyboard
    folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  int family = 0;
  if (folded.compare(0, 3, "any") == 0 && findFamily(folded.substr(3), &family))
    return didYouMean({std::string("any ") + familyName(family)});
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < kNamedColours; ++i) all.push_back(namedColours()[i].name);
    return all;
  }();
  return didYouMean(closestWords(folded, names));
}

bool readColour(const std::string& raw, int* rgb, std::string* error, bool hints);

// "red, orange, ..., black or white": the families for messages.
std::string familyList() {
  const std::vector<std::string> names = familyNames();
  std::string list;
  for (std::size_t k = 0; k < names.size(); ++k)
    list += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
  return list;
}

// A family item's colour, "any FAMILY" (any case, blanks around the words
// ignored): 1 with *family read, 0 when text is no such item (it does not
// start with the word "any"), -1 with *error when it is one gone wrong.
int readFamily(const std::string& raw, int* family, std::string* error) {
  const std::string text = trimmed(raw);
  if (asciiLower(text.substr(0, 3)) != "any" || (text.size() > 3 && !isBlank(text[3]))) return 0;
  const std::string term = trimmed(text.substr(3));
  if (term.empty()) {
    *error = "\"any\" needs a family of colours after it: any " + familyList();
    return -1;
  }
  if (findFamily(term, family)) return 1;
  const std::string suggestion = didYouMean(closestWords(asciiLower(term), familyNames()));
  *error = echoed(term) + " is not a family of colours; " +
           (suggestion.empty() ? "the families are " + familyList() : suggestion);
  return -1;
}

// --- CSS Color 4's rgb() and hsl() ---

// One argument of a colour function: a number, or a number and '%'
// (CSS's <number> and <percentage>), or "none" (0); hue's units too.
struct Argument {
  double value = 0;
  bool percent = false;
  std::string unit;  // of a hue: "deg", "rad", "grad", "turn", or ""
};

bool readArgument(const std::string& text, Argument* argument) {
  if (asciiLower(text) == "none") {
    *argument = Argument();
    return true;
  }
  // CSS's numbers: digits with a '.', a sign, an exponent; never "inf" or
  // hex, which strtod would take.
  std::size_t end = 0;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                               text[end] == '.' || text[end] == '+' || text[end] == '-' ||
                               ((text[end] == 'e' || text[end] == 'E') && end > 0 &&
                                std::isdigit(static_cast<unsigned char>(text[end - 1])))))
    ++end;
  if (end == 0) return false;
  const std::string number = text.substr(0, end);
  char* stop = nullptr;
  const double value = std::strtod(number.c_str(), &stop);
  if (stop != number.c_str() + number.size() || !std::isfinite(value)) return false;
  argument->value = value;
  argument->percent = text.substr(end) == "%";
  argument->unit = argument->percent ? std::string() : asciiLower(text.substr(end));
  return true;
}

// The arguments between a colour function's parentheses, as CSS Color 4
// writes them: separated by commas (the legacy form: "rgb(255, 0, 0)") or
// by blanks, with an alpha after '/' ("rgb(255 0 0 / 50%)"). False when
// they are written neither way.
bool splitArguments(const std::string& inside, std::vector<std::string>* arguments,
                    std::string* alpha) {
  std::string body = inside;
  alpha->clear();
  const std::size_t slash = body.find('/');
  if (slash != std::string::npos) {
    *alpha = trimmed(body.substr(slash + 1));
    body = body.substr(0, slash);
    if (alpha->empty() || body.find(',') != std::string::npos) return false;
  }
  arguments->clear();
  const bool commas = body.find(',') != std::string::npos;
  std::size_t begin = 0;
  while (begin <= body.size()) {
    std::size_t end = commas ? body.find(',', begin) : body.find_first_of(" \t", begin);
    if (end == std::string::npos) end = body.size();
    const std::string piece = trimmed(body.substr(begin, end - begin));
    begin = end + 1;
    if (piece.empty() && !commas) continue;
    if (piece.empty()) return false;
    arguments->push_back(piece);
  }
  // The legacy form's fourth argument is its alpha.
  if (commas && arguments->size() == 4) {
    *alpha = arguments->back();
    arguments->pop_back();
  }
  return true;
}

int channel(double fraction) {
  return static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 255));
}

// The hue's degrees, from its unit.
double degrees(const Argument& hue) {
  if (hue.unit == "rad") return hue.value * 180 / 3.14159265358979323846;
  if (hue.unit == "grad") return hue.value * 0.9;
  if (hue.unit == "turn") return hue.value * 360;
  return hue.value;
}

// CSS Color 4's hsl-to-rgb, hue in degrees, saturation and lightness from
// 0 to 1.
int hslColour(double hue, double saturation, double lightness) {
  hue = std::fmod(hue, 360);
  if (hue < 0) hue += 360;
  auto f = [&](double n) {
    const double k = std::fmod(n + hue / 30, 12);
    const double a = saturation * std::min(lightness, 1 - lightness);
    return lightness - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
  };
  return channel(f(0)) << 16 | channel(f(8)) << 8 | channel(f(4));
}

// A colour function: 1 when text is one and was read into *rgb, 0 when
// it is none, -1 when it is one that is wrong, with *error saying how.
int readColourFunction(const std::string& text, int* rgb, std::string* error) {
  const std::size_t open = text.find('(');
  if (open == std::string::npos) return 0;
  const std::string name = asciiLower(trimmed(text.substr(0, open)));
  const bool isRgb = name == "rgb" || name == "rgba", isHsl = name == "hsl" || name == "hsla";
  if (!isRgb && !isHsl) return 0;
  const char* form = isRgb ? "rgb(R G B) or rgb(R, G, B), each 0 to 255 or 0% to 100%"
                           : "hsl(H S L) or hsl(H, S%, L%), H in degrees, S and L 0% to 100%";
  std::vector<std::string> pieces;
  std::string alpha;
  std::vector<Argument> arguments(3);
  bool read = text.back() == ')' &&
              splitArguments(text.substr(open + 1, text.size() - open - 2), &pieces, &alpha) &&
              pieces.size() == 3;
  for (std::size_t k = 0; read && k < 3; ++k) read = readArgument(pieces[k], &arguments[k]);
  if (!read) {
    *error = echoed(text) + " is not a colour; write " + form;
    return -1;
  }
  Argument opacity;
  opacity.value = 1;
  if (!alpha.empty() && (!readArgument(alpha, &opacity) || !opacity.unit.empty() ||
                         opacity.value != (opacity.percent ? 100 : 1))) {
    *error = echoed(text) + ": a palette's colours are opaque; leave the alpha out";
    return -1;
  }
  if (isRgb) {
    int value = 0;
    for (const Argument& a : arguments) {
      const double fraction = a.percent ? a.value / 100 : a.value / 255;
      if (!a.unit.empty() || fraction < 0 || fraction > 1) {
        *error = echoed(text) + ": each of red, green and blue runs from 0 to 255 (or 0% to 100%)";
        return -1;
      }
      value = value << 8 | channel(fraction);
    }
    *rgb = value;
    return 1;
  }
  const Argument& hue = arguments[0];
  const bool hueRead =
      !hue.percent && (hue.unit.empty() || hue.unit == "deg" || hue.unit == "rad" ||
                       hue.unit == "grad" || hue.unit == "turn");
  const double s = arguments[1].value / 100, l = arguments[2].value / 100;
  if (!hueRead || !arguments[1].unit.empty() || !arguments[2].unit.empty() || s < 0 || s > 1 ||
      l < 0 || l > 1) {
    *error = echoed(text) + ": " + form;
    return -1;
  }
  *rgb = hslColour(degrees(hue), s, l);
  return 1;
}

// "COLOUR PERCENT", a ':' left out: the item as it was meant, or "".
// Where the next item of a palette that starts at begin ends: at the
// first ';' or ',' outside parentheses (rgb(255, 0, 0) is one item), or
// text.size().
std::size_t itemEnd(const std::string& text, std::size_t begin) {
  int depth = 0;
  for (std::size_t i = begin; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && depth > 0) --depth;
    if (depth == 0 && (text[i] == ';' || text[i] == ',')) return i;
  }
  return text.size();
}

// In an item without a ':', the blank before a percent that ends it
// ("red 40%", "forest green 40", "rgb(0 0 255) 40%") when what comes before
// is a colour; else npos.
std::size_t blankBeforePercent(const std::string& item) {
  const std::size_t blank = item.find_last_of(" \t");
  if (blank == std::string::npos) return std::string::npos;
  std::string percent = item.substr(blank + 1);
  if (!percent.empty() && percent.back() == '%') percent.pop_back();
  int rgb = 0, family = 0;
  std::string ignored;
  if (!isDigits(percent) || (!readColour(item.substr(0, blank), &rgb, &ignored, false) &&
                             readFamily(item.substr(0, blank), &family, &ignored) <= 0))
    return std::string::npos;
  return blank;
}

// Gives the colours of order without a percent in *percents (-1) equal
// shares of what the others leave of 100, the first of them one point
// more while the rest does not divide. False, with *error, when the
// percents given add up to more than 100.
bool shareTheRest(const std::vector<int>& order, std::map<int, int>* percents, std::string* error) {
  long long given = 0;
  std::size_t sharing = 0;
  for (const auto& [rgb, percent] : *percents) {
    if (percent < 0)
      ++sharing;
    else
      given += percent;
  }
  if (given > 100) {
    *error = "the percents add up to " + std::to_string(given) + "; they may add up to 100 at most";
    return false;
  }
  if (sharing == 0) return true;
  const long long rest = 100 - given;
  const long long each = rest / static_cast<long long>(sharing);
  long long extra = rest % static_cast<long long>(sharing);
  for (int rgb : order) {
    int& percent = (*percents)[rgb];
    if (percent >= 0) continue;
    percent = static_cast<int>(each + (extra > 0 ? 1 : 0));
    if (extra > 0) --extra;
  }
  return true;
}

std::string missingColon(const std::string& text) {
  const std::size_t blank = text.find_last_of(" \t");
  if (blank == std::string::npos) return "";
  std::string percent = text.substr(blank + 1);
  if (!percent.empty() && percent.back() == '%') percent.pop_back();
  const std::string colour = trimmed(text.substr(0, blank));
  int rgb = 0, value = 0;
  std::string ignored;
  if (!isDigits(percent) || !readColour(colour, &rgb, &ignored, false) ||
      !parsePercentText(percent, &value, &ignored))
    return "";
  return colour + ":" + percent;
}

// parseColourText; without hints, a text that is no colour gets no
// suggestion of a fix (the search for one reads a colour of its own).
bool readColour(const std::string& raw, int* rgb, std::string* error, bool hints) {
  const std::string text = trimmed(raw);
  if (text.empty()) {
    *error = "no colour; give a CSS colour name (navy), RRGGBB, #RRGGBB or #RGB";
    return false;
  }
  std::string functionError;
  const int function = readColourFunction(text, rgb, &functionError);
  if (function != 0) {
    if (function < 0 && hints) *error = functionError;
    return function > 0;
  }
  if (text[0] == '#') {
    const std::string digits = text.substr(1);
    const std::size_t bad = firstNonHex(digits);
    if (bad == digits.size() && digits.size() == 6) {
      *rgb = hexValue(digits);
      return true;
    }
    if (bad == digits.size() && digits.size() == 3) {
      *rgb = 0;
      for (char c : digits) *rgb = *rgb * 256 + hexValue(std::string(1, c)) * 17;
      return true;
    }
    if (bad == digits.size()) {
      *error = echoed(text) + " has " + std::to_string(digits.size()) +
               (digits.size() == 1 ? " hex digit" : " hex digits") +
               "; a colour has 6 (#RRGGBB) or 3 (#RGB)";
      return false;
    }
    int named = 0;
    if (findColourName(digits, &named)) {
      *error = echoed(text) + " is not a hex colour; did you mean " + echoed(trimmed(digits)) + "?";
      return false;
    }
    *error = echoed(text) +
             " is not a hex colour: " + Hueloom::quoted(std::string(1, digits[bad])) +
             " is no hex digit";
    return false;
  }
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::string digits = text.substr(2);
    const std::size_t bad = firstNonHex(digits);
    if (bad == digits.size() && digits.size() == 6) {
      *rgb = hexValue(digits);
      return true;
    }
    if (bad == digits.size()) {
      *error = echoed(text) + " has " + hexDigitsNote(digits.size(), "0xRRGGBB");
      return false;
    }
    *error = echoed(text) +
             " is not a hex colour: " + Hueloom::quoted(std::string(1, digits[bad])) +
             " is no hex digit";
    return false;
  }
  if (findColourName(text, rgb)) return true;
  if (firstNonHex(text) == text.size()) {
    if (text.size() == 6) {
      *rgb = hexValue(text);
      return true;
    }
    if (text.size() == 3) {
      // Three bare digits are no colour of CSS, and hueloom reads them as
      // a number (fff is 000fff): the form is asked for.
      *error = echoed(text) + ": three hex digits are a colour after '#' (#" + text +
               "); or give six (" + std::string(2, text[0]) + std::string(2, text[1]) +
               std::string(2, text[2]) + ")";
      return false;
    }
    *error = echoed(text) + " has " + hexDigitsNote(text.size(), "RRGGBB");
    return false;
  }
  if (!hints) return false;
  const std::string fix = missingColon(text);
  if (!fix.empty()) {
    *error = echoed(text) + ": a percent follows a ':'; did you mean " + echoed(fix) + "?";
    return false;
  }
  // No name holds a digit: this was meant as hex.
  if (text.find_first_of("0123456789") != std::string::npos) {
    *error = echoed(text) +
             " is not a hex colour: " + Hueloom::quoted(std::string(1, text[firstNonHex(text)])) +
             " is no hex digit";
    return false;
  }
  int family = 0;
  std::string ignored;
  if (readFamily(text, &family, &ignored) > 0) {
    *error = echoed(text) + " is a family of colours, which only a palette takes";
    return false;
  }
  const std::string suggestion = nameSuggestion(text);
  if (!suggestion.empty()) {
    *error = echoed(text) + " is not a colour name; " + suggestion;
    return false;
  }
  *error =
      echoed(text) + " is not a colour; give a CSS colour name (navy), RRGGBB, #RRGGBB or #RGB";
  return false;
}

}  // namespace

std::string echoed(const std::string& text) {
  if (text.size() <= kEchoBytes) return Hueloom::quoted(text);
  std::size_t cut = kEchoBytes;
  // Not inside a UTF-8 character: back to the byte that starts one.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80 && kEchoBytes - cut < 4)
    --cut;
  return Hueloom::quoted(text.substr(0, cut)) + "...";
}

bool parseColourText(const std::string& text, int* rgb, std::string* error) {
  return readColour(text, rgb, error, true);
}

bool parsePercentText(const std::string& raw, int* percent, std::string* error) {
  std::string text = trimmed(raw);
  if (!text.empty() && text.back() == '%') text = trimmed(text.substr(0, text.size() - 1));
  if (!isDigits(text)) {
    *error = "percent " + echoed(trimmed(raw)) + " is not a whole number from 0 to 100";
    return false;
  }
  const int value = wholeNumber(text);
  if (value > 100) {
    // Leading zeros and all: the number as the user wrote it.
    *error = "percent " + (text.size() <= kEchoBytes ? text : echoed(text)) +
             " is above 100; percents run from 0 to 100";
    return false;
  }
  *percent = value;
  return true;
}

bool parsePalette(const std::string& text, Palette* palette, std::string* error) {
  // Each colour's place, its percent (-1: none) and the item that gave it.
  std::vector<int> order;
  std::map<int, int> last;
  std::map<int, std::string> items;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = itemEnd(text, begin);
    std::string item = trimmed(text.substr(begin, end - begin));
    begin = end + 1;
    if (item.empty()) continue;
    const std::string written = item;
    // "red 40%", "#ff0000 40": a colour, blanks and a percent, as if the
    // ':' were there.
    std::size_t colon = item.find(':');
    const std::size_t blank = colon == std::string::npos ? blankBeforePercent(item) : colon;
    if (colon == std::string::npos && blank != std::string::npos) {
      item[blank] = ':';
      colon = blank;
    }
    if (colon != std::string::npos && item.find(':', colon + 1) != std::string::npos) {
      *error =
          "item " + echoed(item) + " has more than one ':'; an item is COLOUR or COLOUR:PERCENT";
      return false;
    }
    const std::string colourField = item.substr(0, colon);
    if (colon != std::string::npos && trimmed(colourField).empty()) {
      *error = "item " + echoed(item) + " has no colour before ':'";
      return false;
    }
    // A colour is keyed by its value, a family above every colour.
    int rgb = 0, family = -1;
    const int isFamily = readFamily(colourField, &family, error);
    if (isFamily < 0) return false;
    if (isFamily > 0)
      rgb = kFamilyKey + family;
    else if (!parseColourText(colourField, &rgb, error))
      return false;
    int percent = -1;
    if (colon != std::string::npos) {
      const std::string percentField = trimmed(item.substr(colon + 1));
      if (percentField.empty()) {
        const std::string colour = trimmed(colourField);
        *error = "item " + echoed(item) + " has no percent after ':'; write " +
                 echoed(colour + ":NN") + ", or " + echoed(colour) +
                 " alone to share what the other items leave";
        return false;
      }
      if (!parsePercentText(percentField, &percent, error)) return false;
    }
    // Two items of one colour, which could mean either percent, or both.
    if (last.count(rgb) != 0) {
      *error = "items " + echoed(items[rgb]) + " and " + echoed(written) +
               (rgb >= kFamilyKey
                    ? std::string(" are the same family (any ") + familyName(rgb - kFamilyKey) +
                          "); give each family once"
                    : " are the same colour (" + hexColour(rgb) + "); give each colour once");
      return false;
    }
    order.push_back(rgb);
    last[rgb] = percent;
    items[rgb] = written;
  }
  if (order.empty()) {
    *error = "no colour; a palette is COLOUR or COLOUR:PERCENT items separated by ';' or ','";
    return false;
  }
  if (!shareTheRest(order, &last, error)) return false;
  Palette read;
  read.text = text;
  for (int key : order) {
    if (key >= kFamilyKey)
      read.items.push_back(
          PaletteItem{familyColour(key - kFamilyKey), last[key], key - kFamilyKey});
    else
      read.items.push_back(PaletteItem{key, last[key]});
  }
  *palette = std::move(read);
  return true;
}

bool parsePaletteQuery(const std::string& text, Palette* palette, std::string* error) {
  std::string label, paletteText = text;
  const std::size_t equals = text.find('=');
  if (equals != std::string::npos) {
    label = trimmed(text.substr(0, equals));
    paletteText = trimmed(text.substr(equals + 1));
    if (label.empty()) {
      *error = "nothing before '='; a label is written NAME = PALETTE";
      return false;
    }
    if (paletteText.find('=') != std::string::npos) {
      *error = echoed(trimmed(text)) + " has more than one '='; a label is written NAME = PALETTE";
      return false;
    }
    int rgb = 0, percent = 0;
    std::string ignored;
    if (parseColourText(label, &rgb, &ignored) && isDigits(paletteText) &&
        parsePercentText(paletteText, &percent, &ignored)) {
      *error = echoed(trimmed(text)) + ": a percent follows a ':'; did you mean " +
               echoed(label + ":" + paletteText) + "?";
      return false;
    }
  }
  Palette read;
  if (!parsePalette(paletteText, &read, error)) return false;
  read.label = std::move(label);
  *palette = std::move(read);
  return true;
}

QueryLineKind queryLineKind(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i == line.size()) return QueryLineKind::kBlank;
  if (line[i] == '#' && (i + 1 == line.size() || isBlank(line[i + 1])))
    return QueryLineKind::kComment;
  return QueryLineKind::kPalette;
}

bool readQueryLines(const std::vector<std::string>& lines, std::vector<QueryLine>* queries,
                    std::size_t* line, std::string* error) {
  std::vector<QueryLine> read;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (queryLineKind(lines[n]) != QueryLineKind::kPalette) continue;
    std::string text = lines[n];
    if (!text.empty() && text.back() == '\r') text.pop_back();
    QueryLine q;
    q.line = n + 1;
    if (!parsePaletteQuery(text, &q.palette, error)) {
      if (trimmed(text)[0] == '#') *error += " (a comment line starts with \"# \")";
      *line = n + 1;
      return false;
    }
    read.push_back(std::move(q));
  }
  *queries = std::move(read);
  return true;
}

}  // namespace Hueloom
