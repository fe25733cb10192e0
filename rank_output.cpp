/*
 * Turns a finished ranking into text, TSV or JSON Lines on a stream. findWriter picks the writer
 * for a format name; the writer then walks the queries in order and looks up each match's path by
 * its image id, and the JSON writer also its colour shares in the collection. Nothing is kept
 * between calls, and a failed stream is noticed only at the start of the next query.
 */
#include "rank_output.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "gendescriptor.h"
#include "utils.h"

namespace Hueloom {

namespace {

using Json = nlohmann::ordered_json;

std::string percentG(float value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(value));
  return buf;
}

// Widths count bytes. The size is compared before the subtraction because an unsigned difference
// would wrap to a huge count of blanks for text wider than its column.
void pad(std::ostream& out, const std::string& text, std::size_t width) {
  if (text.size() < width) out << std::string(width - text.size(), ' ');
  out << text;
}

const char* kindName(QueryKind kind) {
  return kind == QueryKind::kImage ? "image" : "palette";
}

// dump() without an error handler is strict and throws type_error on malformed UTF-8, so the
// library that writes the JSON also judges the bytes.
bool validUtf8(const std::string& text) {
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
  // The bytes are taken as unsigned: as a negative char, 0xe9 would index before the table instead
  // of giving 'e' and '9'.
  for (unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Sets key to text, and key_hex to its bytes when it is not valid UTF-8.
void putText(Json& object, const std::string& key, const std::string& text) {
  object[key] = text;
  if (!validUtf8(text)) object[key + "_hex"] = hexBytes(text);
}

Json colours(const Collection& collection, std::size_t id) {
  std::vector<std::pair<int, int>> shares;  // (percent, bin)
  for (std::size_t k = 0; k < collection.binCount(id); ++k)
    shares.emplace_back(collection.weights(id)[k], collection.bins(id)[k]);
  // Descending by percent, then ascending by bin: (40, 7), (60, 3), (40, 2) become (60, 3), (40,
  // 2), (40, 7).
  std::sort(shares.begin(), shares.end(), [](const auto& a, const auto& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  });
  Json list = Json::array();
  for (const auto& share : shares) {
    const cv::Vec3b c = binCentre(share.second);
    list.push_back(Json::array({hexColour(c[0] << 16 | c[1] << 8 | c[2]), share.first}));
  }
  return list;
}

}  // namespace

std::string displayText(const std::string& text) {
  if (text.empty() || text.front() == '"' || text.front() == ' ' ||
      text.back() == ' ')
    return ::quoted(text);
  // A quote or backslash inside is no reason to quote; whatever else
  // quoted() would escape is.
  std::string probe = text;
  // The probe only serves the test: a"b becomes aab, and if quoted() merely wraps that in quotes,
  // a"b itself is returned unchanged.
  for (char& c : probe)
    if (c == '"' || c == '\\') c = 'a';
  return ::quoted(probe) == '"' + probe + '"' ? text : ::quoted(text);
}

std::string tsvField(const std::string& text) {
  std::string field;
  field.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': field += "\\t"; break;
      case '\n': field += "\\n"; break;
      case '\r': field += "\\r"; break;
      // Escaping the backslash too keeps the field reversible: a tab gives \t, a backslash
      // followed by t gives \\t.
      case '\\': field += "\\\\"; break;
      default: field += c;
    }
  }
  return field;
}

std::string shortestFloat(float value) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  HUELOOM_CHECK(result.ec==std::errc());
  // to_chars writes no terminating zero, so result.ptr marks the end.
  return std::string(buf, result.ptr);
}

void writeText(std::ostream& out, const RankReport& report) {
  bool first = true;
  for (const RankedQuery& q : report.queries) {
    if (!out) return;
    if (!first) out << '\n';
    first = false;
    out << "query " << q.number << ": " << kindName(q.kind) << ' '
        << displayText(q.source) << '\n';
    std::vector<std::string> distances;
    distances.reserve(q.matches.size());
    std::size_t distanceWidth = 0;
    for (const Match& m : q.matches) {
      distances.push_back(percentG(m.distance));
      distanceWidth = std::max(distanceWidth, distances.back().size());
    }
    // The last rank is the longest: twelve matches give width 2, so rank 1 gets one blank before
    // it.
    const std::size_t rankWidth = std::to_string(q.matches.size()).size();
    for (std::size_t k = 0; k < q.matches.size(); ++k) {
      pad(out, std::to_string(k + 1), rankWidth);
      out << "  ";
      pad(out, distances[k], distanceWidth);
      out << "  " << displayText(report.paths[q.matches[k].image]) << '\n';
    }
  }
}

void writeTsv(std::ostream& out, const RankReport& report) {
  out << "query\trank\tdistance\tpath\n";
  for (const RankedQuery& q : report.queries) {
    if (!out) return;
    for (std::size_t k = 0; k < q.matches.size(); ++k) {
      const Match& m = q.matches[k];
      out << q.number << '\t' << k + 1 << '\t' << shortestFloat(m.distance)
          << '\t' << tsvField(report.paths[m.image]) << '\n';
    }
  }
}

void writeJson(std::ostream& out, const RankReport& report) {
  // The library writes floats in a shortest form of its own, which differs
  // from std::to_chars in the last digit for some values; every finite
  // distance goes in as null and its text is put in its place after. Keys
  // are the program's own, and a string value never holds an unescaped
  // '"', so "distance":null occurs exactly once per result, in order.
  static const std::string kSlot = "\"distance\":null";
  for (const RankedQuery& q : report.queries) {
    if (!out) return;
    Json line;
    line["query"] = q.number;
    line["kind"] = kindName(q.kind);
    putText(line, "source", q.source);
    Json results = Json::array();
    for (std::size_t k = 0; k < q.matches.size(); ++k) {
      const Match& m = q.matches[k];
      Json result;
      result["rank"] = k + 1;
      result["distance"] = nullptr;
      putText(result, "path", report.paths[m.image]);
      result["colours"] = colours(report.collection, m.image);
      results.push_back(std::move(result));
    }
    line["results"] = std::move(results);
    // Indent -1 gives compact output without a blank after the colon, the spelling kSlot searches
    // for. The replace handler keeps dump() from throwing on the malformed text that putText
    // stored as it is.
    const std::string text =
        line.dump(-1, ' ', false, Json::error_handler_t::replace);
    // from is the end of the part already written. Results were added in match order, so the next
    // slot found belongs to the next match.
    std::size_t from = 0;
    for (const Match& m : q.matches) {
      const std::size_t slot = text.find(kSlot, from);
      HUELOOM_CHECK(slot!=std::string::npos);
      out.write(text.data() + from, static_cast<std::streamsize>(slot - from));
      // A NaN fails this comparison too and comes out as null.
      out << "\"distance\":"
          << (m.distance < std::numeric_limits<float>::infinity()
                  ? shortestFloat(m.distance)
                  : std::string("null"));
      from = slot + kSlot.size();
    }
    out.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
    out << '\n';
  }
}

ReportWriter findWriter(const std::string& format) {
  if (format == "text") return writeText;
  if (format == "tsv") return writeTsv;
  if (format == "json") return writeJson;
  return nullptr;
}

std::vector<std::string> formatNames() { return {"text", "tsv", "json"}; }

}  // namespace Hueloom
