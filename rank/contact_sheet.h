// The contact sheet: ranked results as one self-contained HTML page.
//
// The page needs nothing but itself: thumbnails are embedded as JPEG data,
// colours are drawn as inline SVG, the one stylesheet is inline, and there
// is no script. It opens from disk, offline, and can be mailed.
//
// Its Content-Security-Policy (a meta tag, first in the head) forbids every
// fetch (default-src 'none'), every script (script-src 'none'), every style
// but its own stylesheet (by that stylesheet's SHA-256), forms and <base>.
// Images may come from data: URIs only. So even text that escaped its
// escaping could neither run, nor load, nor restyle anything.
//
// Every text from the input (paths, palette texts, reasons) is escaped for
// HTML, and what would not show is shown as quoted() shows it (htmlText).
// Links to the original files follow fileHref.
//
// Use: fill a SheetPage (one SheetQuery per query, in query order), then
// writeContactSheet. The page does not decode or rank anything itself.
#ifndef HUELOOM_RANK_CONTACT_SHEET_H_
#define HUELOOM_RANK_CONTACT_SHEET_H_

#include <ostream>
#include <string>
#include <vector>

#include "rank/explain.h"

namespace Hueloom {

// A thumbnail of an image file, as made for the page.
struct SheetThumbnail {
  bool made = false;
  std::vector<unsigned char> jpeg;  // when made: JPEG bytes, not empty
  int width = 0, height = 0;        // when made: its size in pixels
  std::string reason;  // when not made: why ("No such file or directory"), or ""
};

// One colour of a palette: of a palette query, as the user gave it; of a
// result, as its image's palette has it, with its name.
struct SheetPaletteItem {
  int rgb;      // 0xRRGGBB
  int percent;  // 0..100
  std::string name;  // a CSS colour name, or "" (query palettes)
};

struct SheetResult {
  int rank = 0;                 // 1, 2, ... within its query
  float distance = 0;           // the ranking's distance; +inf possible
  std::string path;             // as listed: relative to the working
                                // directory, or absolute
  std::vector<int> descriptor;  // the image's kBins values
  int thumbnail = -1;           // index into SheetPage::thumbnails
  // The image's palette (image_palette.h), shown with the colours' names.
  std::vector<SheetPaletteItem> palette;
  // explainMatch(query descriptor, descriptor).flows when the page is
  // explained; empty otherwise.
  std::vector<ColourFlow> flows;
};

enum class SheetQueryKind { kImage, kPalette };

struct SheetQuery {
  int number = 0;  // 1, 2, ... as the queries are numbered
  SheetQueryKind kind = SheetQueryKind::kImage;
  std::string source;                     // the image's path, or the palette text
  std::string label;                      // a palette's label, or ""
  // An image query read from standard input ("-"): shown as such, with no
  // link, since no file of that name is meant.
  bool fromStandardInput = false;
  std::vector<int> descriptor;            // the query descriptor, kBins values
  std::vector<SheetPaletteItem> palette;  // palette queries: items as given
  int thumbnail = -1;                     // image queries: index into
                                          // SheetPage::thumbnails, or -1
  std::string note;  // shown with the query ("cannot decode the query
                     // image: ..."), or ""
  std::vector<SheetResult> results;       // in rank order
};

struct SheetPage {
  std::string title = "Hueloom contact sheet";
  // Absolute; the directory that relative paths are relative to.
  std::string workingDirectory;
  // The page is a file in workingDirectory (outputInDirectory), so relative
  // paths link relative to it.
  bool inWorkingDirectory = false;
  // Results carry their flows; a result without any (an infinite distance)
  // then says why.
  bool explained = false;
  // Each thumbnail once, however many results show it.
  std::vector<SheetThumbnail> thumbnails;
  std::vector<SheetQuery> queries;
};

// Writes the page. Returns whether out took all of it.
// REQUIRES: page.workingDirectory is absolute; every thumbnail index is -1
// (queries only) or within page.thumbnails; every descriptor has kBins
// values; every made thumbnail has JPEG bytes.
bool writeContactSheet(const SheetPage& page, std::ostream& out);

// The href of the link to a listed path:
//   absolute path                              file:// URL of the path
//   relative path, page in workingDirectory    the path, a relative URL
//   relative path, page elsewhere              file:// URL of
//                                              workingDirectory/path
// Every byte but A-Z a-z 0-9 - . _ ~ / is percent-encoded (percentEncoded,
// utils.h), so no path can make a scheme ("javascript:"), a query, a
// fragment or a host of it, and bytes that are not UTF-8 survive. "" for
// the empty path (no link).
// REQUIRES: workingDirectory is absolute.
std::string fileHref(const std::string& path,
                     const std::string& workingDirectory,
                     bool pageInWorkingDirectory);

// Whether fd is a regular file whose directory is directory (the same
// directory, by device and inode, whatever names lead to them). How a
// program writing the page to standard output learns where the page goes.
bool outputInDirectory(int fd, const std::string& directory);

// Text for an element's content: & < > " ' as character references, and
// what would not show (control bytes, bytes that are not UTF-8, invisible
// and space-like code points, direction overrides) as quoted() escapes it
// (\r, \xHH, \u{HHHH}; utils.h), each inside <span class="esc">, so it
// shows and cannot hide or reorder the text around it.
std::string htmlText(const std::string& text);

// The same for an attribute value in double quotes, without the spans.
std::string htmlAttribute(const std::string& text);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_CONTACT_SHEET_H_
