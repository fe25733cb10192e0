/*
 * Turns a run's finished Results into text, TSV or JSON Lines, hands them to the contact sheet for
 * HTML, and writes image palettes as text or JSON Lines. A caller gets a writer from findWriter by
 * format name and passes it a stream and the report; the writers read the report and change
 * nothing in it. Each query's flows, sizes and copyOf run parallel to its matches by index, so
 * they must be filled in before a writer runs. The text writer measures a query's columns before
 * it prints a line, and the JSON writer builds a query's whole object before it puts the floats
 * in.
 */
#include "rank/output/formats.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/check.h"
#include "common/text.h"
#include "gendescriptor.h"
#include "rank/output/contact_sheet.h"
#include "rank/palettes/colour_families.h"

namespace Hueloom {

namespace {

using Json = nlohmann::ordered_json;

// Right-aligns text by putting blanks before it: "7" at width 3 gets two. The width counts bytes,
// which suits the digits and signs passed here, and a text wider than width is written whole. The
// size test also keeps the unsigned subtraction from wrapping.
void pad(std::ostream& out, const std::string& text, std::size_t width) {
  if (text.size() < width) out << std::string(width - text.size(), ' ');
  out << text;
}

const char* kindName(QueryKind kind) { return kind == QueryKind::kImage ? "image" : "palette"; }

// Sets key to text, and key_hex to its bytes when it is not valid UTF-8.
void putText(Json& object, const std::string& key, const std::string& text) {
  // The bytes go in as they are, even when they are not UTF-8, so whoever dumps the object must
  // pass the replace error handler; the default one throws. Json here is the ordered kind, so the
  // _hex key lands right after its own key.
  object[key] = text;
  if (!validUtf8(text)) object[key + "_hex"] = hexBytes(text);
}

// Takes a real bin. kRestBin and the family values below it have no centre, and flowSource sorts
// them out before it calls this.
std::string binColour(int bin) { return hexColour(binCentreRgb(bin)); }

Json colours(const Results& report, std::uint32_t id) {
  Json list = Json::array();
  for (const auto& [bin, percent] : colourShares(report.descriptor(id)))
    list.push_back(Json::array({binColour(bin), percent}));
  return list;
}

// The flows under a match in text: amount, colours, ground distance.
void writeFlows(std::ostream& out, const std::vector<ColourFlow>& flows, std::size_t indent) {
  // Two passes: a column's width is known once all its texts are made, so they are kept and then
  // printed. Amounts "5%" and "37%" give a width of 3, and the first gets one blank before it.
  std::vector<std::string> amounts, distances;
  std::size_t amountWidth = 0, distanceWidth = 0;
  for (const ColourFlow& f : flows) {
    amounts.push_back(sixDigits(f.amount) + "%");
    distances.push_back(sixDigits(f.distance));
    amountWidth = std::max(amountWidth, amounts.back().size());
    distanceWidth = std::max(distanceWidth, distances.back().size());
  }
  for (std::size_t k = 0; k < flows.size(); ++k) {
    out << std::string(indent, ' ');
    pad(out, amounts[k], amountWidth);
    // "other" as wide as a colour, so that the arrows line up.
    const std::string from = flowSource(flows[k].fromBin);
    // 7 is the length of "#rrggbb", so "other" gets two blanks after it. The test matters for a
    // family: "any blue" has 8 characters, and 7 - 8 in an unsigned type would ask for a huge
    // string.
    out << "  " << from << std::string(from.size() < 7 ? 7 - from.size() : 0, ' ') << " -> "
        << binColour(flows[k].toBin) << "  ";
    pad(out, distances[k], distanceWidth);
    out << '\n';
  }
}

// The "background" object of a JSON line.
Json backgroundJson(const Background& background) {
  Json object;
  object["colour"] = hexColour(background.rgb);
  // The share is in hundredths of a percent, so 6234 becomes 62.34; dividing by 100.0 and not 100
  // keeps the decimals.
  object["percent"] = background.share / 100.0;
  return object;
}

}  // namespace

std::string flowSource(int bin) {
  // The order of the tests sorts three kinds of value: kRestBin itself, those below it, which
  // stand for colour families, and those above it, which are bins.
  if (bin == kRestBin) return "other";
  if (bin < kRestBin) return std::string("any ") + familyName(familyOfPoint(bin));
  return binColour(bin);
}

bool validUtf8(const std::string& text) {
  // dump() with its default error handler throws type_error on a string that is not UTF-8. Asking
  // the library itself keeps this answer in step with what the writers' replace handler alters.
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

std::string hexBytes(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * text.size());
  // The bytes are read as unsigned: a signed char of 0x80 or more would shift to a negative index.
  // The byte 0xe9 gives digits[14] and digits[9], "e9".
  for (unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string jsonFloat(float value) {
  // JSON has no word for infinity. The comparison is also false for NaN, which therefore becomes
  // null too.
  return value < std::numeric_limits<float>::infinity() ? shortestFloat(value)
                                                        : std::string("null");
}

std::string displayText(const std::string& text) {
  // The empty test comes first because front() and back() are undefined on an empty string.
  if (text.empty() || text.front() == '"' || text.front() == ' ' || text.back() == ' ')
    return Hueloom::quoted(text);
  // A quote or backslash inside is no reason to quote; whatever else
  // quoted() would escape is.
  std::string probe = text;
  // With quotes and backslashes turned into a plain letter, a difference between quoted(probe) and
  // the probe in bare quotes comes from some other character. a"b becomes aab, which quoted()
  // leaves alone, so a"b is shown as it is; a name with a tab in it differs and is quoted.
  for (char& c : probe)
    if (c == '"' || c == '\\') c = 'a';
  return Hueloom::quoted(probe) == '"' + probe + '"' ? text : Hueloom::quoted(text);
}

std::string tsvField(const std::string& text) {
  std::string field;
  field.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t':
        field += "\\t";
        break;
      case '\n':
        field += "\\n";
        break;
      case '\r':
        field += "\\r";
        break;
      // The backslash is doubled so that the escapes can be undone: a path holding a backslash and
      // a t comes out as \\t, and one holding a tab as \t.
      case '\\':
        field += "\\\\";
        break;
      default:
        field += c;
    }
  }
  return field;
}

std::string shortestFloat(float value) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  HUELOOM_CHECK(result.ec == std::errc());
  // to_chars writes no terminating zero, so the end of the text has to come from result.ptr.
  return std::string(buf, result.ptr);
}

std::string backgroundJsonText(const Background& background) {
  HUELOOM_CHECK(background.found());
  return backgroundJson(background).dump();
}

std::string leftOutText(const Background& background) {
  HUELOOM_CHECK(background.found());
  // Adding 50 before the integer division rounds to the nearest percent: 6250 gives 63, 6249 gives
  // 62, and 49 gives 0, which is shown as "<1".
  const int percent = (background.share + 50) / 100;
  return "background " + hexColour(background.rgb) + ", " +
         (percent == 0 ? std::string("<1") : std::to_string(percent)) + "%";
}

namespace {

// "1920×1080", or "" when not known.
std::string sizeText(const ImageSize& size) {
  if (!size.known()) return "";
  return std::to_string(size.width) + "\u00d7" + std::to_string(size.height);
}

// A copy's path as the "also" line shows it: from the shown image's
// folder when it is in it.
std::string copyPath(const std::string& shown, const std::string& copy) {
  const std::size_t slash = shown.rfind('/');
  // The slash is part of the comparison, so a folder whose name merely begins alike does not
  // match. With "img/a.jpg" shown, "img/small/a.jpg" becomes "small/a.jpg" and "image/a.jpg" stays
  // whole. The length test makes sure a name is left after the cut.
  if (slash != std::string::npos && copy.size() > slash + 1 &&
      copy.compare(0, slash + 1, shown, 0, slash + 1) == 0)
    return copy.substr(slash + 1);
  return copy;
}

// The copies of match `shown`: "3840×2160 NAME, ..."; "" for none.
std::string copiesText(const Results& report, const RankedQuery& query, std::size_t shown) {
  std::string text;
  const std::string& path = report.paths[query.matches[shown].image];
  // A copy points to an earlier result, so the search starts after the shown one. The bound is
  // copyOf's size, not that of matches: copyOf may cover just the first kCopyResults, and sizes
  // must reach as far as it does.
  for (std::size_t k = shown + 1; k < query.copyOf.size(); ++k) {
    if (query.copyOf[k] != static_cast<int>(shown)) continue;
    if (!text.empty()) text += ", ";
    // A size is named where it differs from the shown one's.
    const ImageSize& size = query.sizes[k];
    const ImageSize& first = query.sizes[shown];
    if (size.width != first.width || size.height != first.height) text += sizeText(size) + " ";
    text += displayText(copyPath(path, report.paths[query.matches[k].image]));
  }
  return text;
}

}  // namespace

bool writeText(std::ostream& out, const Results& report) {
  bool first = true;
  for (const RankedQuery& q : report.queries) {
    if (!out) return false;
    if (!first) out << '\n';
    first = false;
    // The flows are indexed by match further down, so a report that claims to be explained must
    // have one list per match, even if an empty one.
    if (report.explained) HUELOOM_CHECK(q.flows.size() == q.matches.size());
    out << "query " << q.number << ": " << kindName(q.kind) << ' ';
    if (!q.label.empty()) out << displayText(q.label) << " = ";
    out << displayText(q.source) << '\n';
    if (report.explained && q.background.found())
      out << "  left out: " << leftOutText(q.background) << '\n';
    std::vector<std::string> distances;
    distances.reserve(q.matches.size());
    std::size_t distanceWidth = 0;
    // The widths are taken over all matches, copies that will not be shown included, so the
    // columns do not depend on which lines are left out.
    for (const Match& m : q.matches) {
      distances.push_back(sixDigits(m.distance));
      distanceWidth = std::max(distanceWidth, distances.back().size());
    }
    const std::size_t rankWidth = std::to_string(q.matches.size()).size();
    for (std::size_t k = 0; k < q.matches.size(); ++k) {
      // Skipping a copy also skips its background and flows. k still counts it, so the ranks
      // printed may go 1, 2, 4.
      if (!report.allCopies && isCopy(q, k)) continue;
      pad(out, std::to_string(k + 1), rankWidth);
      out << "  ";
      pad(out, distances[k], distanceWidth);
      out << "  " << displayText(report.paths[q.matches[k].image]) << '\n';
      if (!report.allCopies) {
        const std::string also = copiesText(report, q, k);
        // rankWidth + 2 is where the distance column starts, after the rank and its two blanks;
        // the background and flow lines below use the same indent.
        if (!also.empty()) out << std::string(rankWidth + 2, ' ') << "also " << also << '\n';
      }
      if (!report.explained) continue;
      const Background background = report.backgroundOf(q.matches[k].image);
      if (background.found())
        out << std::string(rankWidth + 2, ' ') << "left out: " << leftOutText(background) << '\n';
      writeFlows(out, q.flows[k], rankWidth + 2);
    }
  }
  return static_cast<bool>(out);
}

bool writeTsv(std::ostream& out, const Results& report) {
  out << "query\trank\tdistance\tpath\n";
  for (const RankedQuery& q : report.queries) {
    if (!out) return false;
    // Neither allCopies nor explained is looked at here: each match gets its row, copies too.
    for (std::size_t k = 0; k < q.matches.size(); ++k) {
      const Match& m = q.matches[k];
      out << q.number << '\t' << k + 1 << '\t' << shortestFloat(m.distance) << '\t'
          << tsvField(report.paths[m.image]) << '\n';
    }
  }
  return static_cast<bool>(out);
}

bool writeJson(std::ostream& out, const Results& report) {
  // The library writes floats in a shortest form of its own, which differs
  // from std::to_chars in the last digit for some values; every float goes
  // in as null and its text is put in its place after, in the order they
  // are written. Keys are the program's own, and a string value never holds
  // an unescaped '"', so "distance":null and "amount":null occur only as
  // those slots.
  static const std::string kDistance = "\"distance\":null", kAmount = "\"amount\":null";
  for (const RankedQuery& q : report.queries) {
    if (!out) return false;
    if (report.explained) HUELOOM_CHECK(q.flows.size() == q.matches.size());
    Json line;
    line["query"] = q.number;
    line["kind"] = kindName(q.kind);
    putText(line, "source", q.source);
    if (!q.label.empty()) putText(line, "label", q.label);
    if (q.background.found()) line["background"] = backgroundJson(q.background);
    Json results = Json::array();
    // (slot, text) in the order of the line
    std::vector<std::pair<const std::string*, std::string>> fills;
    for (std::size_t k = 0; k < q.matches.size(); ++k) {
      const Match& m = q.matches[k];
      Json result;
      result["rank"] = k + 1;
      result["distance"] = nullptr;
      // fills must grow in the order the slots appear in the dumped line: a result's distance,
      // then for each of its flows the amount and the distance. A float key added or moved in the
      // object needs its fill at the same place.
      fills.emplace_back(&kDistance, jsonFloat(m.distance));
      putText(result, "path", report.paths[m.image]);
      // sizes may be shorter than matches, so the index is tested before it is used.
      if (k < q.sizes.size() && q.sizes[k].known())
        result["size"] = Json::array({q.sizes[k].width, q.sizes[k].height});
      // copyOf holds an index from 0 and JSON shows ranks from 1: index 0 is written as 1.
      if (isCopy(q, k)) result["copyOf"] = q.copyOf[k] + 1;
      const Background background = report.backgroundOf(m.image);
      if (background.found()) result["background"] = backgroundJson(background);
      result["colours"] = colours(report, m.image);
      if (report.explained) {
        Json flow = Json::array();
        for (const ColourFlow& f : q.flows[k]) {
          Json entry;
          entry["from"] = flowSource(f.fromBin);
          entry["to"] = binColour(f.toBin);
          entry["amount"] = nullptr;
          entry["distance"] = nullptr;
          fills.emplace_back(&kAmount, jsonFloat(f.amount));
          fills.emplace_back(&kDistance, jsonFloat(f.distance));
          flow.push_back(std::move(entry));
        }
        result["flow"] = std::move(flow);
      }
      results.push_back(std::move(result));
    }
    line["results"] = std::move(results);
    // An indent of -1 gives one line with no blank after a colon, which the slot texts rely on as
    // well as the one-object-a-line format.
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::size_t from = 0;
    for (const auto& [slotText, value] : fills) {
      const std::string& slot = *slotText;
      // Searching from the end of the last slot pairs each fill with the next one. The values go
      // to out and not into text, so a null written for an infinite distance is never found again.
      const std::size_t at = text.find(slot, from);
      HUELOOM_CHECK(at != std::string::npos);
      // "KEY":null becomes "KEY":VALUE
      const std::size_t nullAt = at + slot.size() - 4;
      out.write(text.data() + from, static_cast<std::streamsize>(nullAt - from));
      out << value;
      from = at + slot.size();
    }
    // Writes what follows the last slot, or the whole line when the query has no matches.
    out.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
    out << '\n';
  }
  return static_cast<bool>(out);
}

// Swaps the arguments so that the contact sheet fits the ReportWriter signature.
bool writeHtml(std::ostream& out, const Results& report) { return writeContactSheet(report, out); }

bool writePalettesText(std::ostream& out, const std::vector<ImagePaletteReport>& palettes) {
  for (const ImagePaletteReport& p : palettes) {
    if (!out) return false;
    std::string names;
    for (const PaletteColour& c : p.colours) names += (names.empty() ? "" : ", ") + c.name;
    out << paletteText(p.colours) << "  " << names << "  " << displayText(p.path) << '\n';
  }
  return static_cast<bool>(out);
}

bool writePalettesJson(std::ostream& out, const std::vector<ImagePaletteReport>& palettes) {
  for (const ImagePaletteReport& p : palettes) {
    if (!out) return false;
    Json line;
    putText(line, "path", p.path);
    line["palette"] = paletteText(p.colours);
    Json colours = Json::array();
    for (const PaletteColour& c : p.colours) {
      Json colour;
      colour["colour"] = hexColour(c.rgb);
      colour["percent"] = c.percent;
      colour["name"] = c.name;
      colours.push_back(std::move(colour));
    }
    line["colours"] = std::move(colours);
    if (p.background.found()) line["background"] = backgroundJson(p.background);
    // The path may hold bytes that are not UTF-8; the replace handler keeps dump() from throwing
    // on them.
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  }
  return static_cast<bool>(out);
}

// True for an unknown name as well; findWriter is what tells whether a format exists.
bool formatExplains(const std::string& format) { return format != "tsv"; }

// Names are matched exactly, case included, and the caller must test for nullptr before calling
// the result.
ReportWriter findWriter(const std::string& format) {
  if (format == "text") return writeText;
  if (format == "tsv") return writeTsv;
  if (format == "json") return writeJson;
  if (format == "html") return writeHtml;
  return nullptr;
}

// Kept by hand beside findWriter: a name added here needs its branch there, and formatExplains
// must give the right answer for it.
std::vector<std::string> formatNames() { return {"text", "tsv", "json", "html"}; }

}  // namespace Hueloom
