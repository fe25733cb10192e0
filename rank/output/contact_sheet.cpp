#include "rank/output/contact_sheet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include <openssl/evp.h>

#include "common/check.h"
#include "common/text.h"
#include "gendescriptor.h"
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

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  // EVP_EncodeBlock takes an int count; thumbnails are far below 2 GiB.
  HUELOOM_CHECK(size < (1u << 30));
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string sha256Base64(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HUELOOM_CHECK(EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) == 1);
  return base64(digest, size);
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

int queryColour(const std::vector<int>& colours, int bin) {
  if (bin == kRestBin) return kRestColour;
  return colours.empty() || colours[bin] < 0 ? binCentreRgb(bin) : colours[bin];
}

// ---- The stylesheet ----

// One stylesheet for the page; the Content-Security-Policy names its hash.
// Colours of swatches and flows are SVG fill and stop-color attributes,
// which are no styles, so no style attribute is ever needed.
const char kStyle[] = R"css(
:root{color-scheme:light dark;--bg:#f5f4f0;--fg:#1e1e22;--muted:#6b6a72;--card:#fff;--line:#e0ded7;--track:#ebe9e3;--thumb:#efede8;--link:#2354a3;--warn:#9a3412}
@media (prefers-color-scheme:dark){:root{--bg:#131316;--fg:#e8e8ec;--muted:#9d9ca8;--card:#1e1e23;--line:#31313a;--track:#2b2b32;--thumb:#17171b;--link:#93b7ff;--warn:#fdba74}}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0;background:var(--bg);color:var(--fg);font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif}
.page{max-width:1440px;margin:0 auto;padding:22px 24px 40px}
h1{font-size:22px;font-weight:700;margin:0 0 4px;letter-spacing:-.01em}
.sub,.how{color:var(--muted);margin:0 0 4px;max-width:80ch}
code,.path{font-family:ui-monospace,"DejaVu Sans Mono",Menlo,monospace;font-size:12px}
.query{margin-top:26px;padding-top:18px;border-top:1px solid var(--line)}
.query-head{display:flex;flex-wrap:wrap;gap:8px 20px;align-items:flex-start;margin-bottom:14px}
.query-head h2{font-size:17px;margin:0 0 2px;font-weight:700}
.kind{font-size:11px;font-weight:600;color:var(--muted);text-transform:uppercase;letter-spacing:.08em;margin-left:8px;vertical-align:2px}
.query-what{flex:1 1 320px;min-width:0;max-width:720px}
.source{margin:0 0 10px;word-break:break-all}
.query-thumb{flex:0 0 auto;width:200px;height:200px;border-radius:10px;overflow:hidden}
.bar{display:block;width:100%;height:12px;border-radius:4px;background:var(--track);overflow:hidden}
.palette-bar{height:34px;border-radius:7px}
.chips{list-style:none;margin:8px 0 0;padding:0;display:flex;flex-wrap:wrap;gap:4px 16px}
.chips li{display:flex;align-items:center;gap:6px;white-space:nowrap}
.chip{width:14px;height:14px;border-radius:4px;flex:none}
.chips .pct{color:var(--muted)}
.chips.named{margin:0;gap:2px 10px;font-size:11.5px}
.chips.named li{gap:4px}
.chips.named .chip{width:11px;height:11px;border-radius:3px}
.chips.named .more{color:var(--muted)}
.label{font-weight:600;margin-left:6px}
.count{color:var(--muted);margin:8px 0 0;font-size:13px}
.note{color:var(--warn);margin:8px 0 0}
.results{list-style:none;margin:0;padding:0;display:grid;grid-template-columns:repeat(auto-fill,minmax(188px,1fr));gap:14px}
.result{background:var(--card);border:1px solid var(--line);border-radius:10px;overflow:hidden;display:flex;flex-direction:column;min-width:0}
.thumb{height:200px;display:flex;align-items:center;justify-content:center;background:var(--thumb)}
.thumb img{display:block;max-width:100%;max-height:100%;width:auto;height:auto}
.placeholder{padding:16px;text-align:center;color:var(--muted);font-size:12px;word-break:break-word}
.placeholder strong{display:block;color:var(--fg);font-size:13px;margin-bottom:4px}
.meta{padding:9px 11px 11px;display:flex;flex-direction:column;gap:7px;min-width:0}
.line{display:flex;justify-content:space-between;align-items:baseline;gap:8px}
.rank{font-weight:700;font-size:15px}
.distance{font-variant-numeric:tabular-nums;color:var(--muted);font-size:13px}
.distance b{color:var(--fg);font-weight:600}
.path{color:var(--link);text-decoration:none;word-break:break-all;line-height:1.3}
a.path:hover{text-decoration:underline}
.path .dir{color:var(--muted)}
.flow{display:block;width:100%;height:auto;margin-top:2px}
.flow text{font-family:system-ui,"DejaVu Sans",sans-serif;font-size:10.5px;fill:var(--muted)}
.flow text.d{fill:var(--fg)}
.flow text.cap{font-size:9px}
.flow .node,.bar rect,.chip rect{stroke:rgba(120,120,128,.45);stroke-width:1px;vector-effect:non-scaling-stroke}
.flow-none{color:var(--muted);font-size:12px}
.esc{color:var(--warn);background:rgba(154,52,18,.12);border-radius:3px;padding:0 2px}
footer{color:var(--muted);font-size:12px;margin-top:36px;max-width:80ch}
@media (max-width:560px){.page{padding:14px 12px 28px}.results{grid-template-columns:repeat(2,minmax(0,1fr));gap:10px}.thumb{height:140px}.query-thumb{width:140px;height:140px}.meta{padding:8px}}
)css";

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

void drawFlows(QueryKind kind, const std::vector<int>& colours,
               const std::vector<ColourFlow>& flows, const std::string& idPrefix,
               std::string* out) {
  const std::size_t shown = std::min(kFlowRows, flows.size());
  // Rows grouped by query bin, the groups in order of their costliest flow.
  std::vector<int> order;
  std::map<int, std::vector<std::size_t>> rowsOf;
  for (std::size_t k = 0; k < shown; ++k) {
    auto& rows = rowsOf[flows[k].fromBin];
    if (rows.empty()) order.push_back(flows[k].fromBin);
    rows.push_back(k);
  }
  float maxAmount = 0;
  double totalCost = 0, shownCost = 0;
  for (std::size_t k = 0; k < flows.size(); ++k) {
    const double cost = double(flows[k].amount) * flows[k].distance;
    totalCost += cost;
    if (k < shown) {
      shownCost += cost;
      maxAmount = std::max(maxAmount, flows[k].amount);
    }
  }
  const double rowH = 18, groupGap = 5, left = 18, right = 118, nodeW = 16, caption = 13;
  const bool more = flows.size() > shown;
  const double height = caption + rowH * static_cast<double>(shown) +
                        groupGap * static_cast<double>(order.size() - 1) + (more ? 16 : 0);

  std::string body =
      "<text class=\"cap\" x=\"0\" y=\"9\">from</text>"
      "<text class=\"cap\" x=\"" +
      coord(right) +
      "\" y=\"9\">to</text>"
      "<text class=\"cap\" x=\"168\" y=\"9\" text-anchor=\"end\">moved</text>"
      "<text class=\"cap\" x=\"200\" y=\"9\" text-anchor=\"end\">dist.</text>";
  std::string defs;
  double y = caption;
  int band = 0;
  for (int fromBin : order) {
    const int fromRgb = queryColour(colours, fromBin);
    const std::vector<std::size_t>& rows = rowsOf[fromBin];
    const double top = y;
    for (std::size_t k : rows) {
      const ColourFlow& f = flows[k];
      const int toRgb = binCentreRgb(f.toBin);
      const double mid = y + rowH / 2;
      const double thickness = maxAmount > 0 ? std::max(2.0, 12.0 * f.amount / maxAmount) : 2.0;
      const std::string id = idPrefix + "-" + std::to_string(band++);
      defs += "<linearGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" x1=\"" +
              coord(left) + "\" y1=\"0\" x2=\"" + coord(right) +
              "\" y2=\"0\"><stop offset=\"0\" stop-color=\"" + hexColour(fromRgb) +
              "\"/><stop offset=\"1\" stop-color=\"" + hexColour(toRgb) + "\"/></linearGradient>";
      const std::string fromName = fromBin == kRestBin ? "other colours" : hexColour(fromRgb);
      const std::string title = fromName + " to " + hexColour(toRgb) + ": " +
                                formatShort(f.amount) + "% of the query moved " +
                                formatShort(f.distance);
      body += "<g><title>" + htmlAttribute(title) + "</title>";
      body += "<path d=\"M" + coord(left) + " " + coord(mid) + "H" + coord(right) +
              "\" stroke=\"url(#" + id + ")\" stroke-width=\"" + coord(thickness) +
              "\" fill=\"none\"/>";
      body += "<rect class=\"node to\" x=\"" + coord(right) + "\" y=\"" + coord(y + 2) +
              "\" width=\"" + coord(nodeW) + "\" height=\"" + coord(rowH - 4) +
              "\" rx=\"3\" fill=\"" + hexColour(toRgb) + "\"/>";
      body += "<text x=\"168\" y=\"" + coord(mid + 3.5) + "\" text-anchor=\"end\">" +
              formatShort(f.amount) + "%</text>";
      body += "<text class=\"d\" x=\"200\" y=\"" + coord(mid + 3.5) + "\" text-anchor=\"end\">" +
              formatShort(f.distance) + "</text></g>";
      y += rowH;
    }
    std::string title = fromBin == kRestBin
                            ? std::string("other colours: the palette's unasked share")
                            : "query colour " + hexColour(fromRgb);
    if (kind == QueryKind::kPalette && fromBin != kRestBin && fromRgb != binCentreRgb(fromBin))
      title += " (bin centre " + hexColour(binCentreRgb(fromBin)) + ")";
    body += "<rect class=\"node from\" x=\"0\" y=\"" + coord(top + 2) + "\" width=\"" +
            coord(nodeW + 2) + "\" height=\"" + coord(y - top - 4) + "\" rx=\"3\" fill=\"" +
            hexColour(fromRgb) + "\"><title>" + htmlAttribute(title) + "</title></rect>";
    y += groupGap;
  }
  if (more) {
    const std::size_t rest = flows.size() - shown;
    std::string text = "+ " + std::to_string(rest) + (rest == 1 ? " flow" : " flows");
    const double restCost = totalCost - shownCost;
    if (restCost <= 0)
      text += rest == 1 ? " at distance 0" : ", all at distance 0";
    else if (restCost < 0.001 * totalCost)
      text += ", under 0.1% of the cost";
    else
      text += ", " + formatShort(100.0 * restCost / totalCost) + "% of the cost";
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
    *out += "<img src=\"data:image/jpeg;base64," +
            base64(reinterpret_cast<const unsigned char*>(t->jpeg.data()), t->jpeg.size()) +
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

void drawQuery(const Results& report, const RankedQuery& query, std::string* out) {
  HUELOOM_CHECK(query.descriptor.empty() || query.descriptor.size() == kBins);
  if (report.explained) HUELOOM_CHECK(query.flows.size() == query.matches.size());
  const bool palette = query.kind == QueryKind::kPalette;
  const std::string number = std::to_string(query.number);
  *out += "<section class=\"query\" id=\"q" + number + "\" data-query=\"" + number +
          "\" data-kind=\"" + (palette ? "palette" : "image") + "\">\n";
  *out += "<div class=\"query-head\">";
  if (!palette && query.thumbnail >= 0) {
    *out += "<div class=\"query-thumb thumb\">";
    drawThumbnail(report, query.thumbnail, query.source, out);
    *out += "</div>";
  }
  *out += "<div class=\"query-what\"><h2>Query " + number;
  if (!query.label.empty()) *out += " <span class=\"label\">" + htmlText(query.label) + "</span>";
  *out += "<span class=\"kind\">" + std::string(palette ? "palette" : "image") +
          "</span></h2><p class=\"source\">";
  // A query image "-" is standard input: no file of that name is meant, so
  // it has no link.
  if (palette)
    *out += "<code>" + htmlText(query.source) + "</code>";
  else if (query.source == "-")
    *out += "<code>" + htmlText(query.source) + "</code> (standard input)";
  else
    drawLink(report, query.source, out);
  *out += "</p>";
  if (palette) {
    std::vector<Segment> segments;
    for (const PaletteItem& item : query.palette)
      if (item.percent > 0)
        segments.push_back({item.rgb & 0xffffff, double(item.percent),
                            hexColour(item.rgb) + " " + std::to_string(item.percent) + "%"});
    drawBar(segments, "bar palette-bar", "swatch", "the palette", out);
    *out += "<ul class=\"chips\">";
    for (const PaletteItem& item : query.palette) {
      *out += "<li><svg class=\"chip\" viewBox=\"0 0 1 1\"><rect width=\"1\" height=\"1\" fill=\"" +
              hexColour(item.rgb) + "\"/></svg><code>" + hexColour(item.rgb) +
              "</code><span class=\"pct\">" + std::to_string(item.percent) + "%</span></li>";
    }
    *out += "</ul>";
  } else {
    drawDescriptorBar(query.descriptor, out);
  }
  if (!palette && query.descriptor.empty()) {
    const std::string note = query.noVisiblePixel
                                 ? "the query image has no visible pixel (all are more than half "
                                   "transparent); it has no results"
                                 : "cannot decode the query image" +
                                       (query.note.empty() ? "" : ": " + query.note) +
                                       "; it has no results";
    *out += "<p class=\"note\">" + htmlText(note) + "</p>";
  }
  const std::size_t n = query.matches.size();
  *out +=
      "<p class=\"count\">" +
      (n == 0 ? std::string("no results") : std::to_string(n) + (n == 1 ? " result" : " results")) +
      ", nearest first</p></div></div>\n";

  const std::vector<int> colours = queryColours(query);
  *out += "<ol class=\"results\">\n";
  for (std::size_t k = 0; k < n; ++k) {
    const Match& m = query.matches[k];
    const std::string& path = report.paths[m.image];
    const std::string rank = std::to_string(k + 1);
    *out += "<li class=\"result\" data-rank=\"" + rank + "\"><div class=\"thumb\">";
    drawThumbnail(report, k < query.thumbnails.size() ? query.thumbnails[k] : -1, path, out);
    *out += "</div><div class=\"meta\"><div class=\"line\"><span class=\"rank\">#" + rank +
            "</span><span class=\"distance\">distance <b>" + sixDigits(m.distance) +
            "</b></span></div>";
    drawLink(report, path, out);
    const std::vector<int> descriptor = report.descriptor(m.image);
    drawDescriptorBar(descriptor, out);
    drawNamedPalette(imagePalette(descriptor), out);
    if (report.explained && !query.flows[k].empty()) {
      drawFlows(query.kind, colours, query.flows[k], "f" + number + "-" + rank, out);
    } else if (report.explained) {
      *out += "<p class=\"flow-none\">nothing moved: one side weighs nothing</p>";
    }
    *out += "</div></li>\n";
  }
  *out += "</ol>\n</section>\n";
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

bool outputInDirectory(int fd, const std::string& directory) {
  struct stat file, dir, parent;
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return false;
  // The name the file was opened under, as the kernel keeps it.
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string name(4096, '\0');
  const ssize_t n = readlink(link, name.data(), name.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= name.size()) return false;
  name.resize(static_cast<std::size_t>(n));
  const std::size_t slash = name.rfind('/');
  if (name[0] != '/' || slash == std::string::npos) return false;
  const std::string parentName = slash == 0 ? "/" : name.substr(0, slash);
  // The same file under that name: not removed or replaced since.
  struct stat named;
  if (stat(name.c_str(), &named) != 0 || named.st_dev != file.st_dev || named.st_ino != file.st_ino)
    return false;
  if (stat(parentName.c_str(), &parent) != 0 || stat(directory.c_str(), &dir) != 0) return false;
  return parent.st_dev == dir.st_dev && parent.st_ino == dir.st_ino;
}

bool writeContactSheet(const Results& report, std::ostream& out) {
  const std::string style = kStyle;
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "img-src data:; style-src 'sha256-" +
      sha256Base64(style) + "'; script-src 'none'; base-uri 'none'; form-action 'none'\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  html += "<meta name=\"color-scheme\" content=\"light dark\">\n";
  html += "<meta name=\"generator\" content=\"Hueloom " HUELOOM_VERSION "\">\n";
  html += "<title>" + htmlAttribute(kTitle) + "</title>\n";
  html += "<style>" + style + "</style>\n</head>\n<body>\n<div class=\"page\">\n";
  html += "<header><h1>" + htmlText(kTitle) + "</h1><p class=\"sub\">" +
          std::to_string(report.queries.size()) +
          (report.queries.size() == 1 ? " query" : " queries") + " · paths relative to <code>" +
          htmlText(report.workingDirectory) + "</code></p>";
  html +=
      "<p class=\"how\">Ranked by the " + htmlText(distanceDescription(report.distance)) + ".</p>";
  if (report.explained)
    html +=
        "<p class=\"how\">Under each result, the query's colours (left) are "
        "joined to the image colours they moved to (right): the share of the "
        "query moved, and how far it moved by that ground distance (grey "
        "\"other\" nodes are a palette's share of other colours). The "
        "distance is the average of those moves.</p>";
  html += "</header>\n<main>\n";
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
