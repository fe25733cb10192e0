#include "rank/output/contact_sheet.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/check.h"
#include "common/text.h"
#include "gendescriptor.h"
#include "rank/output/base64.h"
#include "rank/output/formats.h"
#include "rank/output/sheet_style.h"
#include "rank/palettes/colour_families.h"
#include "rank/palettes/image_palette.h"

#ifndef HUELOOM_VERSION
#define HUELOOM_VERSION "unknown"
#endif

namespace Hueloom {

namespace {

// ---- Text ----

// quoted()'s escapes (utils.h), each in a span when spans is set, and the
// characters that mean something to HTML as character references.
std::string escapeText(const std::string& text, bool spans) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const std::string escape = visibleEscape(text, i, &length);
    if (!escape.empty()) {
      if (spans) out += "<span class=\"esc\">";
      out += escape;
      if (spans) out += "</span>";
    } else {
      switch (text[i]) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        default:
          out.append(text, i, length);
      }
    }
    i += length;
  }
  return out;
}

// A share or a ground distance in a label: 3 significant digits.
std::string formatShort(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

// SVG coordinates: at most 3 decimals, no exponent.
std::string coord(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// ---- Colours ----

// The colours drawn for a query's bins: for a palette, per bin the item
// that set it in the descriptor (describePalette's winners); for an image,
// none, and every bin shows its centre.
std::vector<int> queryColours(const RankedQuery& query) {
  std::vector<int> winners;
  if (query.kind == QueryKind::kPalette) describePalette(query.palette, &winners);
  return winners;
}

// The rest of a palette (kRestBin) is drawn in a neutral grey and named
// "other".
constexpr int kRestColour = 0x9a9aa2;

// "any blue": a family's point named as the palette wrote it.
std::string familyLabel(int point) {
  return std::string("any ") + familyName(familyOfPoint(point));
}

int queryColour(const std::vector<int>& colours, int bin) {
  if (bin == kRestBin) return kRestColour;
  if (bin < kRestBin) return familyColour(familyOfPoint(bin));  // its term's survey colour
  return colours.empty() || colours[bin] < 0 ? binCentreRgb(bin) : colours[bin];
}

// ---- Drawing ----

// The page's title, its first heading too.
const char kTitle[] = "Hueloom contact sheet";

// What a result shows in place of a thumbnail that was not made for it.
const char kNoThumbnail[] = "no thumbnail was made";

// A bar of segments {rgb, share, label}, widths by share of
// max(100, total); what is left of 100 stays the track.
struct Segment {
  int rgb;
  double share;
  std::string title;
};

void drawBar(const std::vector<Segment>& segments, const std::string& cls,
             const std::string& segmentClass, const std::string& label, std::string* out) {
  double total = 0;
  for (const Segment& s : segments) total += s.share;
  const double scale = 100.0 / std::max(100.0, total);
  *out += "<svg class=\"" + cls +
          "\" viewBox=\"0 0 100 10\" preserveAspectRatio=\"none\" role=\"img\""
          " aria-label=\"" +
          htmlAttribute(label) + "\">";
  double x = 0;
  for (const Segment& s : segments) {
    const double w = s.share * scale;
    *out += "<rect";
    if (!segmentClass.empty()) *out += " class=\"" + segmentClass + "\"";
    *out += " x=\"" + coord(x) + "\" y=\"0\" width=\"" + coord(w) + "\" height=\"10\" fill=\"" +
            hexColour(s.rgb) + "\"><title>" + htmlAttribute(s.title) + "</title></rect>";
    x += w;
  }
  *out += "</svg>";
}

void drawDescriptorBar(const std::vector<int>& descriptor, std::string* out) {
  std::vector<Segment> segments;
  for (const auto& [bin, value] : colourShares(descriptor)) {
    const int rgb = binCentreRgb(bin);
    segments.push_back({rgb, double(value), hexColour(rgb) + " " + std::to_string(value) + "%"});
  }
  drawBar(segments, "bar", "", "colours of the image", out);
}

// Flows as rows: the query colours on the left, each joined by a band to
// the image colours it moved to, with the share moved and the distance.
// The costliest flows are drawn; the rest is summed up in one line.
constexpr std::size_t kFlowRows = 6;

// The drawing's measures, in SVG user units: a row, the gap between the
// groups of a query colour, where the bands start and end, a node's width,
// the caption line.
constexpr double kRowH = 18, kGroupGap = 5, kLeft = 18, kRight = 118, kNodeW = 16, kCaption = 13;

// The rows drawn of a match's flows, which come costliest first: the first
// `shown`, grouped by query bin, the groups in order of their costliest
// flow; and what the summary of the rest needs.
struct FlowRows {
  std::size_t shown = 0;
  std::vector<int> order;                          // the query bins, top first
  std::map<int, std::vector<std::size_t>> rowsOf;  // each bin's flows, by index
  float maxAmount = 0;                             // the largest amount shown
  double totalCost = 0, shownCost = 0;             // amount times distance
};

FlowRows layOutFlows(const std::vector<ColourFlow>& flows) {
  FlowRows rows;
  rows.shown = std::min(kFlowRows, flows.size());
  for (std::size_t k = 0; k < rows.shown; ++k) {
    auto& group = rows.rowsOf[flows[k].fromBin];
    if (group.empty()) rows.order.push_back(flows[k].fromBin);
    group.push_back(k);
  }
  for (std::size_t k = 0; k < flows.size(); ++k) {
    const double cost = double(flows[k].amount) * flows[k].distance;
    rows.totalCost += cost;
    if (k < rows.shown) {
      rows.shownCost += cost;
      rows.maxAmount = std::max(rows.maxAmount, flows[k].amount);
    }
  }
  return rows;
}

// One flow's row at y: its band (a gradient from the query colour to the
// image colour, named id, into defs; as thick as its share of maxAmount),
// the image colour's node, the share moved and the distance.
void drawFlowRow(const ColourFlow& f, int fromBin, int fromRgb, double y, float maxAmount,
                 const std::string& id, std::string* defs, std::string* body) {
  const int toRgb = binCentreRgb(f.toBin);
  const double mid = y + kRowH / 2;
  const double thickness = maxAmount > 0 ? std::max(2.0, 12.0 * f.amount / maxAmount) : 2.0;
  *defs += "<linearGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" x1=\"" +
           coord(kLeft) + "\" y1=\"0\" x2=\"" + coord(kRight) +
           "\" y2=\"0\"><stop offset=\"0\" stop-color=\"" + hexColour(fromRgb) +
           "\"/><stop offset=\"1\" stop-color=\"" + hexColour(toRgb) + "\"/></linearGradient>";
  const std::string fromName = fromBin == kRestBin  ? "other colours"
                               : fromBin < kRestBin ? familyLabel(fromBin)
                                                    : hexColour(fromRgb);
  const std::string title = fromName + " to " + hexColour(toRgb) + ": " + formatShort(f.amount) +
                            "% of the query moved " + formatShort(f.distance);
  *body += "<g><title>" + htmlAttribute(title) + "</title>";
  *body += "<path d=\"M" + coord(kLeft) + " " + coord(mid) + "H" + coord(kRight) +
           "\" stroke=\"url(#" + id + ")\" stroke-width=\"" + coord(thickness) +
           "\" fill=\"none\"/>";
  *body += "<rect class=\"node to\" x=\"" + coord(kRight) + "\" y=\"" + coord(y + 2) +
           "\" width=\"" + coord(kNodeW) + "\" height=\"" + coord(kRowH - 4) +
           "\" rx=\"3\" fill=\"" + hexColour(toRgb) + "\"/>";
  *body += "<text x=\"168\" y=\"" + coord(mid + 3.5) + "\" text-anchor=\"end\">" +
           formatShort(f.amount) + "%</text>";
  *body += "<text class=\"d\" x=\"200\" y=\"" + coord(mid + 3.5) + "\" text-anchor=\"end\">" +
           formatShort(f.distance) + "</text></g>";
}

// The node of a query colour beside its group's rows, from top to bottom;
// a palette's colour that is not its bin's centre names the centre too.
void drawQueryNode(QueryKind kind, int fromBin, int fromRgb, double top, double bottom,
                   std::string* body) {
  std::string title = fromBin == kRestBin
                          ? std::string("other colours: the palette's unasked share")
                      : fromBin < kRestBin ? familyLabel(fromBin) + ": every colour of the family"
                                           : "query colour " + hexColour(fromRgb);
  if (kind == QueryKind::kPalette && fromBin >= 0 && fromRgb != binCentreRgb(fromBin))
    title += " (bin centre " + hexColour(binCentreRgb(fromBin)) + ")";
  *body += "<rect class=\"node from\" x=\"0\" y=\"" + coord(top + 2) + "\" width=\"" +
           coord(kNodeW + 2) + "\" height=\"" + coord(bottom - top - 4) + "\" rx=\"3\" fill=\"" +
           hexColour(fromRgb) + "\"><title>" + htmlAttribute(title) + "</title></rect>";
}

// The line that sums up the flows not drawn: how many, and their share
// of the cost.
std::string restOfFlows(std::size_t rest, double totalCost, double shownCost) {
  std::string text = "+ " + std::to_string(rest) + (rest == 1 ? " flow" : " flows");
  const double restCost = totalCost - shownCost;
  if (restCost <= 0)
    text += rest == 1 ? " at distance 0" : ", all at distance 0";
  else if (restCost < 0.001 * totalCost)
    text += ", under 0.1% of the cost";
  else
    text += ", " + formatShort(100.0 * restCost / totalCost) + "% of the cost";
  return text;
}

void drawFlows(QueryKind kind, const std::vector<int>& colours,
               const std::vector<ColourFlow>& flows, const std::string& idPrefix,
               std::string* out) {
  const FlowRows rows = layOutFlows(flows);
  const bool more = flows.size() > rows.shown;
  const double height = kCaption + kRowH * static_cast<double>(rows.shown) +
                        kGroupGap * static_cast<double>(rows.order.size() - 1) + (more ? 16 : 0);
  std::string body =
      "<text class=\"cap\" x=\"0\" y=\"9\">from</text>"
      "<text class=\"cap\" x=\"" +
      coord(kRight) +
      "\" y=\"9\">to</text>"
      "<text class=\"cap\" x=\"168\" y=\"9\" text-anchor=\"end\">moved</text>"
      "<text class=\"cap\" x=\"200\" y=\"9\" text-anchor=\"end\">dist.</text>";
  std::string defs;
  double y = kCaption;
  int band = 0;
  for (int fromBin : rows.order) {
    const int fromRgb = queryColour(colours, fromBin);
    const double top = y;
    for (std::size_t k : rows.rowsOf.at(fromBin)) {
      drawFlowRow(flows[k], fromBin, fromRgb, y, rows.maxAmount,
                  idPrefix + "-" + std::to_string(band++), &defs, &body);
      y += kRowH;
    }
    drawQueryNode(kind, fromBin, fromRgb, top, y, &body);
    y += kGroupGap;
  }
  if (more) {
    const std::string text = restOfFlows(flows.size() - rows.shown, rows.totalCost, rows.shownCost);
    body += "<text x=\"0\" y=\"" + coord(height - 3) + "\">" + htmlText(text) + "</text>";
  }
  *out += "<svg class=\"flow\" viewBox=\"0 0 200 " + coord(height) +
          "\" role=\"img\" aria-label=\"how the query's colours moved to this image\">";
  if (!defs.empty()) *out += "<defs>" + defs + "</defs>";
  *out += body + "</svg>";
}

// Thumbnail index of the report, or a placeholder for -1.
void drawThumbnail(const Results& report, int index, const std::string& alt, std::string* out) {
  HUELOOM_CHECK(index >= -1 && index < static_cast<int>(report.thumbnails.size()));
  const Thumbnail* t = index >= 0 ? &report.thumbnails[index] : nullptr;
  if (t != nullptr && t->made) {
    HUELOOM_CHECK(!t->jpeg.empty());
    *out += "<img src=\"data:image/jpeg;base64," + base64(t->jpeg.data(), t->jpeg.size()) +
            "\" width=\"" + std::to_string(t->width) + "\" height=\"" + std::to_string(t->height) +
            "\" alt=\"" + htmlAttribute(alt) + "\">";
  } else {
    const std::string reason = t == nullptr        ? kNoThumbnail
                               : t->reason.empty() ? "the image could not be read"
                                                   : t->reason;
    *out +=
        "<div class=\"placeholder\"><strong>no thumbnail</strong>" + htmlText(reason) + "</div>";
  }
}

// The path as its directory (muted) and its name.
void drawLink(const Results& report, const std::string& path, std::string* out) {
  const std::string href = fileHref(path, report.workingDirectory, report.pageInWorkingDirectory);
  const std::size_t slash = path.rfind('/');
  std::string text;
  if (slash != std::string::npos)
    text = "<span class=\"dir\">" + htmlText(path.substr(0, slash + 1)) + "</span>";
  text += htmlText(slash == std::string::npos ? path : path.substr(slash + 1));
  if (href.empty()) {
    *out += "<span class=\"path\">" + text + "</span>";
  } else {
    *out += "<a class=\"path\" href=\"" + htmlAttribute(href) + "\">" + text + "</a>";
  }
}

// The copies of match `shown` (copies.h) under its link: "also" and a
// link to each, named by its size and file name; nothing when it has none.
void drawCopies(const Results& report, const RankedQuery& query, std::size_t shown,
                std::string* out) {
  std::string items;
  for (std::size_t k = shown + 1; k < query.copyOf.size(); ++k) {
    if (query.copyOf[k] != static_cast<int>(shown)) continue;
    const std::string& path = report.paths[query.matches[k].image];
    const ImageSize& size = query.sizes[k];
    const std::size_t slash = path.rfind('/');
    const std::string text = std::to_string(size.width) + "\u00d7" + std::to_string(size.height) +
                             " " +
                             htmlText(slash == std::string::npos ? path : path.substr(slash + 1));
    const std::string href = fileHref(path, report.workingDirectory, report.pageInWorkingDirectory);
    items += items.empty() ? "" : ", ";
    items += href.empty() ? text : "<a href=\"" + htmlAttribute(href) + "\">" + text + "</a>";
  }
  if (!items.empty()) *out += "<p class=\"copies\">also " + items + "</p>";
}

// An image's palette (image_palette.h): a chip, the name and the share of
// each colour, the heaviest kPaletteChips of them; the rest in one line, so
// that a card stays a card.
constexpr std::size_t kPaletteChips = 6;

void drawNamedPalette(const std::vector<PaletteColour>& palette, std::string* out) {
  if (palette.empty()) return;
  *out += "<ul class=\"chips named\" aria-label=\"the image's palette\">";
  int rest = 0;
  for (std::size_t k = 0; k < palette.size(); ++k) {
    const PaletteColour& colour = palette[k];
    if (k >= kPaletteChips) {
      rest += colour.percent;
      continue;
    }
    *out += "<li><svg class=\"chip\" viewBox=\"0 0 1 1\"><title>" + hexColour(colour.rgb) +
            "</title><rect width=\"1\" height=\"1\" fill=\"" + hexColour(colour.rgb) +
            "\"/></svg><span class=\"name\">" + htmlText(colour.name) +
            "</span><span class=\"pct\">" + std::to_string(colour.percent) + "%</span></li>";
  }
  if (palette.size() > kPaletteChips) {
    const std::size_t more = palette.size() - kPaletteChips;
    *out += "<li class=\"more\">+ " + std::to_string(more) +
            (more == 1 ? " colour, " : " colours, ") + std::to_string(rest) + "%</li>";
  }
  *out += "</ul>";
}

// What was left out of an image: a chip of the background's colour and
// the words text output uses.
void drawLeftOut(const Background& background, std::string* out) {
  if (!background.found()) return;
  const std::string colour = hexColour(background.rgb);
  *out +=
      "<p class=\"left-out\"><svg class=\"chip\" viewBox=\"0 0 1 1\" aria-hidden=\"true\">"
      "<rect width=\"1\" height=\"1\" fill=\"" +
      colour + "\"/></svg>left out: " + htmlText(leftOutText(background)) + "</p>";
}

// A palette query's colours: a bar of their shares, and a chip and the
// share of each item as given.
void drawPalette(const std::vector<PaletteItem>& items, std::string* out) {
  std::vector<Segment> segments;
  for (const PaletteItem& item : items)
    if (item.percent > 0)
      segments.push_back({item.rgb & 0xffffff, double(item.percent),
                          itemName(item) + " " + std::to_string(item.percent) + "%"});
  drawBar(segments, "bar palette-bar", "swatch", "the palette", out);
  *out += "<ul class=\"chips\">";
  for (const PaletteItem& item : items) {
    *out += "<li><svg class=\"chip\" viewBox=\"0 0 1 1\"><rect width=\"1\" height=\"1\" fill=\"" +
            hexColour(item.rgb) + "\"/></svg><code>" + itemName(item) +
            "</code><span class=\"pct\">" + std::to_string(item.percent) + "%</span></li>";
  }
  *out += "</ul>";
}

// Where a query came from: a palette's text, or the query image's link.
void drawQuerySource(const Results& report, const RankedQuery& query, std::string* out) {
  *out += "<p class=\"source\">";
  // A query image "-" is standard input: no file of that name is meant, so
  // it has no link.
  if (query.kind == QueryKind::kPalette)
    *out += "<code>" + htmlText(query.source) + "</code>";
  else if (query.source == "-")
    *out += "<code>" + htmlText(query.source) + "</code> (standard input)";
  else
    drawLink(report, query.source, out);
  *out += "</p>";
}

// Why a query image without a descriptor has no results.
std::string noDescriptorNote(const RankedQuery& query) {
  if (query.noVisiblePixel)
    return "the query image has no visible pixel (all are more than half transparent); it has "
           "no results";
  return "cannot decode the query image" + (query.note.empty() ? "" : ": " + query.note) +
         "; it has no results";
}

// The head of a query's section: an image query's thumbnail, the query's
// number, label and kind, its source and colours, why an image query has
// no results when it has no descriptor, and the count of results.
void drawQueryHead(const Results& report, const RankedQuery& query, std::string* out) {
  const bool palette = query.kind == QueryKind::kPalette;
  *out += "<div class=\"query-head\">";
  if (!palette && query.thumbnail >= 0) {
    *out += "<div class=\"query-thumb thumb\">";
    drawThumbnail(report, query.thumbnail, query.source, out);
    *out += "</div>";
  }
  *out += "<div class=\"query-what\"><h2>Query " + std::to_string(query.number);
  if (!query.label.empty()) *out += " <span class=\"label\">" + htmlText(query.label) + "</span>";
  *out += "<span class=\"kind\">" + std::string(palette ? "palette" : "image") + "</span></h2>";
  drawQuerySource(report, query, out);
  if (palette) {
    drawPalette(query.palette, out);
  } else {
    drawDescriptorBar(query.descriptor, out);
    drawLeftOut(query.background, out);
  }
  if (!palette && query.descriptor.empty())
    *out += "<p class=\"note\">" + htmlText(noDescriptorNote(query)) + "</p>";
  const std::size_t n = query.matches.size();
  std::size_t copies = 0;
  for (std::size_t k = 0; k < n && !report.allCopies; ++k) copies += isCopy(query, k) ? 1 : 0;
  *out +=
      "<p class=\"count\">" +
      (n == 0 ? std::string("no results") : std::to_string(n) + (n == 1 ? " result" : " results")) +
      (copies == 0 ? std::string()
                   : " (" + std::to_string(copies) + (copies == 1 ? " copy" : " copies") +
                         " named under the picture they copy)") +
      ", nearest first</p></div></div>\n";
}

// Match k of the query as a card: its thumbnail, rank and distance, the
// link to its image, the image's colours and palette, and, when the
// report is explained, its flows from the query's colours (queryColours).
void drawResult(const Results& report, const RankedQuery& query, const std::vector<int>& colours,
                std::size_t k, std::string* out) {
  const Match& m = query.matches[k];
  const std::string& path = report.paths[m.image];
  const std::string rank = std::to_string(k + 1);
  *out += "<li class=\"result\" data-rank=\"" + rank + "\"><div class=\"thumb\">";
  drawThumbnail(report, k < query.thumbnails.size() ? query.thumbnails[k] : -1, path, out);
  *out += "</div><div class=\"meta\"><div class=\"line\"><span class=\"rank\">#" + rank +
          "</span><span class=\"distance\">distance <b>" + sixDigits(m.distance) +
          "</b></span></div>";
  drawLink(report, path, out);
  if (!report.allCopies) drawCopies(report, query, k, out);
  const std::vector<int> descriptor = report.descriptor(m.image);
  drawDescriptorBar(descriptor, out);
  drawNamedPalette(imagePalette(descriptor), out);
  drawLeftOut(report.backgroundOf(m.image), out);
  if (report.explained && !query.flows[k].empty()) {
    drawFlows(query.kind, colours, query.flows[k], "f" + std::to_string(query.number) + "-" + rank,
              out);
  } else if (report.explained) {
    *out += "<p class=\"flow-none\">nothing moved: one side weighs nothing</p>";
  }
  *out += "</div></li>\n";
}

void drawQuery(const Results& report, const RankedQuery& query, std::string* out) {
  HUELOOM_CHECK(query.descriptor.empty() || query.descriptor.size() == kBins);
  if (report.explained) HUELOOM_CHECK(query.flows.size() == query.matches.size());
  const std::string number = std::to_string(query.number);
  *out += "<section class=\"query\" id=\"q" + number + "\" data-query=\"" + number +
          "\" data-kind=\"" + (query.kind == QueryKind::kPalette ? "palette" : "image") + "\">\n";
  drawQueryHead(report, query, out);
  const std::vector<int> colours = queryColours(query);
  *out += "<ol class=\"results\">\n";
  for (std::size_t k = 0; k < query.matches.size(); ++k)
    if (report.allCopies || !isCopy(query, k)) drawResult(report, query, colours, k, out);
  *out += "</ol>\n</section>\n";
}

// The page's head (its policy, with the stylesheet's hash, and the
// stylesheet) and the header that says what it shows.
void drawPageHead(const Results& report, std::string* html) {
  *html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  *html +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "img-src data:; style-src 'sha256-" +
      sheetStyleHash() + "'; script-src 'none'; base-uri 'none'; form-action 'none'\">\n";
  *html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  *html += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  *html += "<meta name=\"color-scheme\" content=\"light dark\">\n";
  *html += "<meta name=\"generator\" content=\"Hueloom " HUELOOM_VERSION "\">\n";
  *html += "<title>" + htmlAttribute(kTitle) + "</title>\n";
  *html += "<style>" + sheetStyle() + "</style>\n</head>\n<body>\n<div class=\"page\">\n";
  *html += "<header><h1>" + htmlText(kTitle) + "</h1><p class=\"sub\">" +
           std::to_string(report.queries.size()) +
           (report.queries.size() == 1 ? " query" : " queries") +
           (report.excluding
                ? " · " + plural(report.excluded, "image", "images") + " left out by --exclude"
                : std::string()) +
           " · paths relative to <code>" + htmlText(report.workingDirectory) + "</code></p>";
  *html +=
      "<p class=\"how\">Ranked by the " + htmlText(distanceDescription(report.distance)) + ".</p>";
  if (report.explained)
    *html +=
        "<p class=\"how\">Under each result, the query's colours (left) are "
        "joined to the image colours they moved to (right): the share of the "
        "query moved, and how far it moved by that ground distance (grey "
        "\"other\" nodes are a palette's share of other colours). The "
        "distance is the average of those moves.</p>";
  *html += "</header>\n";
}

}  // namespace

std::string htmlText(const std::string& text) { return escapeText(text, true); }

std::string htmlAttribute(const std::string& text) { return escapeText(text, false); }

std::string fileHref(const std::string& path, const std::string& workingDirectory,
                     bool pageInWorkingDirectory) {
  HUELOOM_CHECK(!workingDirectory.empty() && workingDirectory[0] == '/');
  if (path.empty()) return "";
  if (path[0] != '/' && pageInWorkingDirectory) return percentEncoded(path);
  std::string absolute = path;
  if (path[0] != '/') {
    absolute = workingDirectory;
    if (absolute.back() != '/') absolute += '/';
    absolute += path;
  }
  // "//name" is "/name" to the system, but a host to a URL.
  const std::size_t first = absolute.find_first_not_of('/');
  return "file:///" + percentEncoded(first == std::string::npos ? "" : absolute.substr(first));
}

bool writeContactSheet(const Results& report, std::ostream& out) {
  std::string html;
  drawPageHead(report, &html);
  html += "<main>\n";
  for (const RankedQuery& query : report.queries) drawQuery(report, query, &html);
  html += "</main>\n<footer>Made by Hueloom " HUELOOM_VERSION
          ". Distances are Earth Mover's Distances between colour histograms of "
          "512 RGB bins; colours of images are bin centres.</footer>\n"
          "</div>\n</body>\n</html>\n";
  out.write(html.data(), static_cast<std::streamsize>(html.size()));
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace Hueloom
