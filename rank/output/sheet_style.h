// The contact sheet's one stylesheet (contact_sheet.h), and its hash.
//
// The page's Content-Security-Policy admits no style but this one, by the
// SHA-256 of its text, so that nothing that escaped the page's escaping
// could restyle it: the page embeds sheetStyle() exactly as it is and
// names sheetStyleHash() in its style-src.
#ifndef HUELOOM_RANK_OUTPUT_SHEET_STYLE_H_
#define HUELOOM_RANK_OUTPUT_SHEET_STYLE_H_

#include <string>

namespace Hueloom {

// The text of the page's <style> element.
const std::string& sheetStyle();

// The SHA-256 of sheetStyle() in base64 (sha256Base64, base64.h), as the
// policy's 'sha256-...' source names it.
const std::string& sheetStyleHash();

}  // namespace Hueloom

#endif  // HUELOOM_RANK_OUTPUT_SHEET_STYLE_H_
