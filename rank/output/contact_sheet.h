// The contact sheet: ranked results as one self-contained HTML page.
//
// The page needs nothing but itself: thumbnails are embedded as JPEG data,
// colours are drawn as inline SVG, the one stylesheet is inline, and there
// is no script. It opens from disk, offline, and can be mailed.
//
// Its Content-Security-Policy (a meta tag, first in the head) forbids every
// fetch (default-src 'none'), every script (script-src 'none'), every style
// but its own stylesheet (by that stylesheet's SHA-256: sheet_style.h),
// forms and <base>.
// Images may come from data: URIs only. So even text that escaped its
// escaping could neither run, nor load, nor restyle anything.
//
// Every text from the input (paths, palette texts, reasons) is escaped for
// HTML, and what would not show is shown as quoted() shows it (htmlText).
// Links to the original files follow fileHref.
//
// The page draws a run's Results (results.h) as it is; it does not
// decode or rank anything itself. Where the page goes, which decides
// whether its links are relative, the run learns from outputInDirectory
// and OutputFile::inDirectory (output_file.h).
#ifndef HUELOOM_RANK_OUTPUT_CONTACT_SHEET_H_
#define HUELOOM_RANK_OUTPUT_CONTACT_SHEET_H_

#include <ostream>
#include <string>

#include "rank/output/results.h"

namespace Hueloom {

// Writes the page of the report: one section per query, in query order,
// each with its label when it has one and its results, their thumbnails
// (a placeholder for a result whose thumbnail was not made), their palettes
// with the colours' names (imagePalette, image_palette.h; the six heaviest
// colours, the rest summed up in one line), their flows
// when the report is explained,
// links as workingDirectory and pageInWorkingDirectory say; a query image
// without a descriptor shows its note. Returns whether out took all of it.
// REQUIRES: report.workingDirectory is absolute; every thumbnail index is
// -1 or within report.thumbnails; every made thumbnail has JPEG bytes;
// every query descriptor has kBins values or none; when explained, every
// query has flows for each of its matches.
bool writeContactSheet(const Results& report, std::ostream& out);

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
std::string fileHref(const std::string& path, const std::string& workingDirectory,
                     bool pageInWorkingDirectory);

// Text for an element's content: & < > " ' as character references, and
// what would not show (control bytes, bytes that are not UTF-8, invisible
// and space-like code points, direction overrides) as quoted() escapes it
// (\r, \xHH, \u{HHHH}; utils.h), each inside <span class="esc">, so it
// shows and cannot hide or reorder the text around it.
std::string htmlText(const std::string& text);

// The same for an attribute value in double quotes, without the spans.
std::string htmlAttribute(const std::string& text);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_OUTPUT_CONTACT_SHEET_H_
