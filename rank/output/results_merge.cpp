/*
 * Turns the text of results files back into queries and matches, checks that the files belong
 * together, and merges them into one Results. readResultsFile splits the text into line views and
 * picks the TSV or the JSON reader by the first line; both readers refuse a malformed line with
 * its number. mergeResultsFiles runs checkFiles before it builds anything, because the merge pairs
 * the files' queries by position and relies on sorted lists. Paths stay views into each
 * ResultsFile's text or owned strings until the merge copies them, so the files must live through
 * that call.
 */
#include "rank/output/results_merge.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <queue>
#include <set>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/check.h"
#include "common/text.h"
#include "gendescriptor.h"
#include "rank/output/formats.h"

namespace Hueloom {

namespace {

using Json = nlohmann::json;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
const char kTsvHeader[] = "query\trank\tdistance\tpath";

// A whole number of decimal digits, at least 1; false otherwise.
bool readCount(std::string_view text, std::size_t* value) {
  // Eighteen digits fit a 64-bit value whatever they are. The test of the first digit refuses "0",
  // "007" and a sign, so one number has one spelling.
  if (text.empty() || text.size() > 18 || text.front() < '1' || text.front() > '9') return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  // from_chars stops at the first character it cannot use: "12x" gives 12 with ptr short of the
  // end, and is refused here.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// A distance as shortestFloat writes it ("inf" for +infinity).
bool readDistance(std::string_view text, float* value) {
  // Taken before the parse, since the isfinite test below refuses every infinity, however it is
  // spelled.
  if (text == "inf") {
    *value = kInfinity;
    return true;
  }
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  // Writing the value again and comparing the text refuses other spellings of a number: "0.50"
  // reads as 0.5, whose shortest text is not "0.50". isfinite also stops the "nan" that from_chars
  // accepts.
  return result.ec == std::errc() && result.ptr == text.data() + text.size() &&
         std::isfinite(*value) && *value >= 0 && shortestFloat(*value) == text;
}

// The float whose shortest text (shortestFloat) reads as the double value:
// JSON's numbers come as doubles, and the float nearest a double may not be
// the one whose text it was read from.
bool floatOfShortest(double value, float* out) {
  const float near = static_cast<float>(value);
  // Tries the nearest float, then its neighbours towards zero and towards infinity, and takes the
  // one whose text reads as exactly this double. For 0.1 the first candidate fits: its shortest
  // text is "0.1", which strtod turns into the same double.
  for (float candidate : {near, std::nextafter(near, 0.0f), std::nextafter(near, kInfinity)})
    if (std::isfinite(candidate) &&
        std::strtod(shortestFloat(candidate).c_str(), nullptr) == value) {
      *out = candidate;
      return true;
    }
  // A number with more digits than a float's shortest text needs matches no candidate, and so was
  // not written from a float.
  return false;
}

// The bytes of a TSV path field (tsvField undone) into *path: the field
// itself, or its text unescaped, kept in *owned.
bool unescapeTsv(std::string_view field, std::string_view* path, std::deque<std::string>* owned) {
  // Without a backslash the field is its own path, and the view stays in the file's text with
  // nothing copied.
  if (field.find('\\') == std::string_view::npos) {
    *path = field;
    return true;
  }
  // A deque keeps its elements in place when it grows at the end, so views of paths read earlier
  // stay valid. The view of this one is taken again after the loop, as appending can move its
  // characters.
  std::string* text = &owned->emplace_back();
  *path = *text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      *text += field[i];
      continue;
    }
    // Steps onto the escaped character, so that it is consumed with its backslash: two backslashes
    // and a t give a backslash and a t, not a tab. A backslash that ends the field escapes
    // nothing.
    if (++i == field.size()) return false;
    switch (field[i]) {
      case 't':
        *text += '\t';
        break;
      case 'n':
        *text += '\n';
        break;
      case 'r':
        *text += '\r';
        break;
      case '\\':
        *text += '\\';
        break;
      default:
        return false;
    }
  }
  *path = *text;
  return true;
}

// The lines of text, which ends with a line feed, as views into it.
std::vector<std::string_view> splitLines(const std::string& text) {
  std::vector<std::string_view> lines;
  for (std::size_t from = 0; from < text.size();) {
    // Relies on the final line feed that readResultsFile checks first: without it find would give
    // npos, end + 1 would wrap to 0 and the loop would start over. An empty line gives an empty
    // view.
    const std::size_t end = text.find('\n', from);
    lines.emplace_back(text.data() + from, end - from);
    from = end + 1;
  }
  return lines;
}

// Groups lines into queries: a change of number opens a new FileQuery, and lines with the same
// number add to the last one. A query therefore exists here only if it has a result.
bool readTsv(const std::vector<std::string_view>& lines, ResultsFile* file, std::string* error) {
  file->format = "tsv";
  // Starts behind the header, which is lines[0]; a file with the header alone is accepted and has
  // no queries.
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    std::string_view fields[4];
    std::size_t count = 0, from = 0;
    // Stops after three tabs, so the rest of the line is the fourth field and count cannot run
    // past the array. With fewer tabs count ends below 4, and the line is refused.
    for (std::size_t tab; count < 3 && (tab = line.find('\t', from)) != std::string_view::npos;
         from = tab + 1)
      fields[count++] = line.substr(from, tab - from);
    fields[count++] = line.substr(from);
    std::size_t number = 0, rank = 0;
    FileMatch match;
    if (count != 4 || !readCount(fields[0], &number) || !readCount(fields[1], &rank) ||
        !readDistance(fields[2], &match.distance) ||
        !unescapeTsv(fields[3], &match.path, &file->owned)) {
      *error = "line " + std::to_string(n + 1) +
               ": not query, rank, distance and path as hueloom-rank writes them";
      return false;
    }
    if (file->queries.empty() || file->queries.back().number != number) {
      // Numbers may skip, as a query without results has no line (1, then 3), but may not go back:
      // 3, then 2 fails, and so does a query whose lines are not together.
      if (!file->queries.empty() && file->queries.back().number >= number) {
        *error =
            "line " + std::to_string(n + 1) + ": query " + std::to_string(number) + " out of order";
        return false;
      }
      file->queries.emplace_back();
      file->queries.back().number = number;
    }
    FileQuery& query = file->queries.back();
    // The results read so far give the rank expected: after two of them only 3 will do. This
    // catches a line missing or repeated in the middle of a query, and a query that does not start
    // at 1.
    if (rank != query.results.size() + 1) {
      *error = "line " + std::to_string(n + 1) + ": rank " + std::to_string(rank) + " where " +
               std::to_string(query.results.size() + 1) + " comes next";
      return false;
    }
    query.results.push_back(std::move(match));
  }
  return true;
}

// The bin of each bin centre as JSON writes it ("#rrggbb").
const std::map<std::string, int>& binsByColour() {
  // Built once, on the first call, and shared by later ones; it inverts the colours computed from
  // the bins themselves, so there is no second table to keep in step.
  static const std::map<std::string, int> bins = [] {
    std::map<std::string, int> made;
    for (int bin = 0; bin < kBins; ++bin) made.emplace(hexColour(binCentreRgb(bin)), bin);
    return made;
  }();
  return bins;
}

// A text field, from its _hex twin when the text was not UTF-8.
bool jsonText(const Json& object, const std::string& key, std::string* text) {
  // The _hex field wins when both are there, because it holds the exact bytes. The plain field is
  // read only in its absence.
  const auto hex = object.find(key + "_hex");
  if (hex == object.end()) {
    const auto plain = object.find(key);
    if (plain == object.end() || !plain->is_string()) return false;
    *text = plain->get<std::string>();
    return true;
  }
  if (!hex->is_string() || hex->get<std::string>().size() % 2 != 0) return false;
  const std::string digits = hex->get<std::string>();
  // As hexBytes writes them: anything else is no name of a file.
  if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  text->clear();
  // Two digits make one byte: "c3a9" gives the bytes c3 and a9. The even length checked above
  // keeps the last pair whole.
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const auto value = std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16);
    text->push_back(static_cast<char>(value));
  }
  return true;
}

// The "background" of a result or a query line, if it has one, into
// *background. False when it is not as writeJson writes it.
bool jsonBackground(const Json& object, Background* background) {
  *background = Background();
  const auto found = object.find("background");
  // A missing background is no error: it leaves the default, which stands for none.
  if (found == object.end()) return true;
  // Each contains() comes before its [], since looking up a missing key in a const JSON object is
  // undefined.
  if (!found->is_object() || !found->contains("colour") || !(*found)["colour"].is_string() ||
      !found->contains("percent") || !(*found)["percent"].is_number())
    return false;
  const std::string colour = (*found)["colour"].get<std::string>();
  if (colour.size() != 7 || colour[0] != '#' ||
      colour.find_first_not_of("0123456789abcdef", 1) != std::string::npos)
    return false;
  // The share is kept in hundredths of a percent: 12.34 becomes 1234, and round() absorbs the
  // error of the multiplication. The range is tested while the value is still a double, before the
  // conversion to int.
  const double share = std::round((*found)["percent"].get<double>() * 100);
  if (!(share >= 1 && share <= kMostLeftOut)) return false;
  background->rgb = static_cast<int>(std::strtol(colour.c_str() + 1, nullptr, 16));
  background->share = static_cast<int>(share);
  return true;
}

// Reads one result into *match. rank is the place it must declare, so results have to stand in
// rank order without gaps.
bool jsonResult(const Json& result, std::size_t rank, FileMatch* match,
                std::deque<std::string>* owned) {
  std::string path;
  if (!result.is_object() || !result.contains("rank") || result["rank"] != rank ||
      !result.contains("distance") || !jsonText(result, "path", &path) ||
      !result.contains("colours") || !result["colours"].is_array() ||
      !jsonBackground(result, &match->background))
    return false;
  // The parsed line is gone once readJson moves on, so the path moves into the file's own strings,
  // and the match views it there.
  match->path = owned->emplace_back(std::move(path));
  const Json& distance = result["distance"];
  // JSON has no number for infinity, so null stands for it; the key itself must still be present,
  // as checked above.
  if (distance.is_null()) {
    match->distance = kInfinity;
  } else if (!distance.is_number() || !floatOfShortest(distance.get<double>(), &match->distance)) {
    return false;
  }
  match->bins.clear();
  unsigned sum = 0;
  for (const Json& colour : result["colours"]) {
    if (!colour.is_array() || colour.size() != 2 || !colour[0].is_string() ||
        !colour[1].is_number_unsigned())
      return false;
    const auto bin = binsByColour().find(colour[0].get<std::string>());
    const auto percent = colour[1].get<unsigned>();
    sum += percent;
    if (bin == binsByColour().end() || percent < 1 || percent > 100 || sum > 100) return false;
    // The percentage, at most 100, fits the low seven bits: bin 5 with 40 percent is 5 * 128 + 40
    // = 680.
    match->bins.push_back(static_cast<std::uint16_t>(bin->second << 7 | static_cast<int>(percent)));
  }
  // With the bin in the high bits, sorting orders by bin and brings a repeated one together. Bin 5
  // given as 10 and as 40 percent makes 650 and 680: different codes, but the same bin after the
  // shift, so the result is refused.
  std::sort(match->bins.begin(), match->bins.end());
  return std::adjacent_find(match->bins.begin(), match->bins.end(),
                            [](std::uint16_t a, std::uint16_t b) { return a >> 7 == b >> 7; }) ==
         match->bins.end();
}

bool readJson(const std::vector<std::string_view>& lines, ResultsFile* file, std::string* error) {
  file->format = "json";
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string where = "line " + std::to_string(n + 1) + ": ";
    // With exceptions turned off, a line that is not JSON gives a discarded value, which fails
    // is_object() below and is reported like other malformed lines.
    const Json line = Json::parse(lines[n], nullptr, false);
    FileQuery query;
    bool ok = line.is_object() && line.contains("query") && line["query"].is_number_unsigned() &&
              line.contains("kind") && (line["kind"] == "image" || line["kind"] == "palette") &&
              jsonText(line, "source", &query.source) && line.contains("results") &&
              line["results"].is_array();
    if (ok) {
      query.number = line["query"].get<std::size_t>();
      query.kind = line["kind"] == "image" ? QueryKind::kImage : QueryKind::kPalette;
      if (line.contains("label") && !jsonText(line, "label", &query.label)) ok = false;
      if (!jsonBackground(line, &query.background)) ok = false;
      for (const Json& result : line["results"]) {
        if (!ok) break;
        // The result is appended before it is read, so that size() is already the rank it must
        // have: 1 for the first.
        query.results.emplace_back();
        ok = jsonResult(result, query.results.size(), &query.results.back(), &file->owned);
      }
    }
    if (!ok) {
      *error = where + "not a query's results as hueloom-rank writes them in JSON Lines";
      return false;
    }
    file->queries.push_back(std::move(query));
  }
  return true;
}

// A strict order, as the heap in mergeQuery needs: of two equal results neither comes before the
// other. Two infinite distances are not less than each other either, so they fall back to the
// path.
bool rankedBefore(const FileMatch& a, const FileMatch& b) {
  return a.distance < b.distance || (!(b.distance < a.distance) && a.path < b.path);
}

// A set, so that two queries which rank the same images in different orders compare equal.
std::set<std::string_view> pathsOf(const FileQuery& query) {
  std::set<std::string_view> paths;
  for (const FileMatch& m : query.results) paths.insert(m.path);
  return paths;
}

// Whether the file's results were cut at its k: two of its queries with
// results rank different images, which a shard's whole collection would not.
bool cutShort(const ResultsFile& file) {
  // A shard of three images written with a k of 5 lists all three for every query, and the sets
  // agree. With a k of 2, one query may hold {a, b} and another {b, c}, which shows the cut. False
  // means only that no difference was seen: a single query with results has nothing to be compared
  // with.
  const FileQuery* first = nullptr;
  for (const FileQuery& q : file.queries) {
    if (q.results.empty()) continue;
    if (first == nullptr)
      first = &q;
    else if (pathsOf(q) != pathsOf(*first))
      return true;
  }
  return false;
}

// The results a query of the file has (the same for every query that has
// any), or an error naming the query that differs.
bool resultsPerQuery(const ResultsFile& file, std::size_t* count, std::string* error) {
  *count = 0;
  for (const FileQuery& q : file.queries) {
    // mergeQuery looks only at the head of each list, so a list out of order would give a wrong
    // merge. Comparing neighbours is enough, and equal neighbours pass.
    for (std::size_t k = 1; k < q.results.size(); ++k)
      if (rankedBefore(q.results[k], q.results[k - 1])) {
        *error = "query " + std::to_string(q.number) + ": its results are out of ranking order";
        return false;
      }
    // A query without results, such as an image that could not be decoded, says nothing about k
    // and is left out of the comparison.
    if (q.results.empty()) continue;
    if (*count != 0 && q.results.size() != *count) {
      *error = "query " + std::to_string(q.number) + " has " + std::to_string(q.results.size()) +
               " results where the queries before it have " + std::to_string(*count) +
               " (a file cut short, or not one run's)";
      return false;
    }
    *count = q.results.size();
  }
  return true;
}

// Whether two files' JSON queries are the same ones, in the same order.
bool sameJsonQueries(const ResultsFile& a, const ResultsFile& b) {
  if (a.queries.size() != b.queries.size()) return false;
  for (std::size_t i = 0; i < a.queries.size(); ++i) {
    const FileQuery& x = a.queries[i];
    const FileQuery& y = b.queries[i];
    // The background is not compared; the merge takes the first file's.
    if (x.number != y.number || x.kind != y.kind || x.source != y.source || x.label != y.label)
      return false;
  }
  return true;
}

// The query numbers of a TSV file that has results.
std::vector<std::size_t> numbersOf(const ResultsFile& file) {
  std::vector<std::size_t> numbers;
  for (const FileQuery& q : file.queries) numbers.push_back(q.number);
  return numbers;
}

// Every file of the first's format and queries, and the files' k; false
// with *error naming the file that is not.
bool checkFiles(const std::vector<ResultsFile>& files, const std::vector<std::string>& names,
                std::size_t top, std::size_t* k, std::string* error) {
  std::vector<std::size_t> counts(files.size());
  // The file the others' queries are held against: the first, or for TSV
  // the first with results (a shard without images has none).
  std::size_t reference = files.size();
  std::vector<std::size_t> numbers;
  *k = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string name = "results file " + quoted(names[f]);
    if (files[f].format != files[0].format) {
      *error = name + " is " + (files[f].format == "tsv" ? "TSV" : "JSON Lines") + ", and " +
               quoted(names[0]) + " is not: merge the results of one format";
      return false;
    }
    if (!resultsPerQuery(files[f], &counts[f], error)) {
      *error = name + ", " + *error;
      return false;
    }
    bool same = true;
    if (files[f].format == "json") {
      reference = 0;
      same = sameJsonQueries(files[f], files[0]);
    } else if (counts[f] != 0) {
      // The first TSV file with results sets the numbers the later ones must repeat exactly. One
      // without results is compared with nothing and passes.
      if (reference == files.size()) {
        reference = f;
        numbers = numbersOf(files[f]);
      } else {
        same = numbersOf(files[f]) == numbers;
      }
    }
    if (!same) {
      *error = name + " holds other queries than " + quoted(names[reference]) +
               ": merge the results of one set of queries (or it is cut short)";
      return false;
    }
    *k = std::max(*k, counts[f]);
  }
  // A second pass, because *k is the largest count only after every file has been seen.
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!cutShort(files[f])) continue;
    // A file cut at 3 where others have 5 may have dropped an image that belongs among the merged
    // 5. A file with 3 that is not seen to be cut passes, as a shard may simply hold three images.
    if (counts[f] < *k) {
      *error = "results file " + quoted(names[f]) + " has " + std::to_string(counts[f]) +
               " results a query where others have " + std::to_string(*k) +
               ": made with another -k (merge the results of one -k)";
      return false;
    }
    // Here the file has exactly *k results and was cut there, so what it would rank next is
    // unknown: with a k of 5, a sixth merged result could be wrong. If no file is cut, top may
    // exceed *k.
    if (top > *k) {
      *error = "-k " + std::to_string(top) + ": results file " + quoted(names[f]) + " has only " +
               std::to_string(*k) + " results a query (its -k); merge with -k " +
               std::to_string(*k) + " or less";
      return false;
    }
  }
  return true;
}

// The first top distinct images of a query's results in every file, in
// ranking order: each file's list is in that order, so a k-way merge.
std::vector<const FileMatch*> mergeQuery(const std::vector<const FileQuery*>& lists,
                                         std::size_t top) {
  using Head = std::pair<std::size_t, std::size_t>;  // (list, position)
  // priority_queue keeps its largest element on top, so the comparison is reversed to bring up the
  // result that ranks first.
  const auto after = [&lists](const Head& a, const Head& b) {
    return rankedBefore(lists[b.first]->results[b.second], lists[a.first]->results[a.second]);
  };
  std::priority_queue<Head, std::vector<Head>, decltype(after)> heads(after);
  for (std::size_t l = 0; l < lists.size(); ++l)
    if (lists[l] != nullptr && !lists[l]->results.empty()) heads.push({l, 0});
  std::vector<const FileMatch*> merged;
  std::set<std::string_view> taken;
  // With lists (0.1 x, 0.3 y) and (0.1 x, 0.2 z) and a top of 2, x is taken once, its second copy
  // is dropped, and z comes before y. A top of 0 sets no limit.
  while (!heads.empty() && (top == 0 || merged.size() < top)) {
    const Head head = heads.top();
    heads.pop();
    const FileMatch& m = lists[head.first]->results[head.second];
    // Should a path come with two distances, the smaller one is popped first and kept.
    if (taken.insert(m.path).second) merged.push_back(&m);
    // The list moves on even when its head was a duplicate; otherwise its remaining results would
    // be lost.
    if (head.second + 1 < lists[head.first]->results.size())
      heads.push({head.first, head.second + 1});
  }
  return merged;
}

}  // namespace

bool readResultsFile(std::string content, ResultsFile* file, std::string* error) {
  *file = ResultsFile();
  // The text is moved to its final place before it is split, because the line views, and the TSV
  // paths taken from them, point into it.
  file->text = std::move(content);
  const std::string& text = file->text;
  if (text.empty()) {
    *error = "it is empty, not TSV or JSON Lines results";
    return false;
  }
  if (text.back() != '\n') {
    *error = "it is cut short: its last line has no line feed";
    return false;
  }
  const std::vector<std::string_view> lines = splitLines(text);
  if (lines.front() == kTsvHeader) return readTsv(lines, file, error);
  // The brace only chooses the reader, which then checks the whole line. The test for an empty
  // line guards front() when the text starts with a line feed.
  if (!lines.front().empty() && lines.front().front() == '{') return readJson(lines, file, error);
  *error = "it is not results hueloom-rank wrote as TSV or JSON Lines";
  return false;
}

bool mergeResultsFiles(const std::vector<ResultsFile>& files, const std::vector<std::string>& names,
                       std::size_t top, Results* merged, Collection* images, std::string* error) {
  HUELOOM_CHECK(!files.empty() && names.size() == files.size() && merged != nullptr &&
                images != nullptr);
  std::size_t k = 0;
  // On failure *merged and *images are left untouched, as they are reset only further down.
  if (!checkFiles(files, names, top, &k, error)) return false;
  // If no file has a result, top stays 0, which mergeQuery reads as no limit; its lists are then
  // empty, so nothing comes of it.
  if (top == 0) top = k;
  const bool json = files[0].format == "json";
  // The queries: JSON's every line, the first file's; TSV's every number
  // any file has results for (all that have any have the same).
  std::vector<const FileQuery*> order;
  for (const ResultsFile& file : files)
    if (json || !file.queries.empty()) {
      for (const FileQuery& q : file.queries) order.push_back(&q);
      break;
    }
  *merged = Results();
  *images = Collection();
  std::map<std::string_view, std::uint32_t> ids;
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::vector<const FileQuery*> lists;
    // queries[i] is the same query in each file used here: checkFiles has compared them in order.
    // TSV files without results are passed over, as they have no entry i.
    for (const ResultsFile& file : files)
      if (!file.queries.empty()) lists.push_back(&file.queries[i]);
    RankedQuery query;
    query.number = order[i]->number;
    query.kind = order[i]->kind;
    query.source = order[i]->source;
    query.label = order[i]->label;
    query.background = order[i]->background;
    for (const FileMatch* m : mergeQuery(lists, top)) {
      // A new path gets the number of paths so far, which is its index in merged->paths; a path
      // already met, in this query or an earlier one, keeps its id, and nothing is added for it
      // again.
      const auto [at, added] = ids.emplace(m->path, static_cast<std::uint32_t>(ids.size()));
      if (added) {
        merged->paths.emplace_back(m->path);
        std::vector<std::uint16_t> bins;
        std::vector<int> values;
        // Undoes the packing of jsonResult: 680 gives bin 5 and 40 percent. A TSV match has no
        // codes, so its image is added without bins, which still keeps the images in step with the
        // ids.
        for (std::uint16_t code : m->bins) {
          bins.push_back(static_cast<std::uint16_t>(code >> 7));
          values.push_back(code & 0x7f);
        }
        images->add(bins.data(), values.data(), bins.size(), true);
        // Ids are given in ascending order, as backgrounds wants them.
        if (m->background.found()) merged->backgrounds.emplace_back(at->second, m->background);
      }
      query.matches.push_back(Match{at->second, m->distance});
    }
    merged->queries.push_back(std::move(query));
  }
  images->shrinkToFit();
  // merged refers to the caller's collection and does not own it, so *images must outlive the use
  // of *merged.
  merged->collection = images;
  return true;
}

}  // namespace Hueloom
