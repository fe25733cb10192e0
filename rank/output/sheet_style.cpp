/*
 * Keeps the page's stylesheet as one string literal in the program and hands it out together with
 * a digest of the same text. Its rules take most colours from custom properties set on :root, so
 * the dark scheme changes the look by giving those properties new values and no rule has to be
 * written twice. The narrow-screen block stands last because its selectors are no more specific
 * than the ones above, and at equal specificity the later rule wins. The hash is computed from the
 * text at run time, so an edit to the literal changes both together.
 */
#include "rank/output/sheet_style.h"

#include "rank/output/base64.h"

namespace Hueloom {

namespace {

// Light and dark by the reader's colour scheme; a grid of cards that
// narrows to two columns on a phone. Colours of swatches and flows are SVG
// fill and stop-color attributes, which are no styles, so no style
// attribute is ever needed.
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
.copies{margin:0;color:var(--muted);font-size:12px;word-break:break-all}
.copies a{color:var(--link)}
.flow{display:block;width:100%;height:auto;margin-top:2px}
.flow text{font-family:system-ui,"DejaVu Sans",sans-serif;font-size:10.5px;fill:var(--muted)}
.flow text.d{fill:var(--fg)}
.flow text.cap{font-size:9px}
.flow .node,.bar rect,.chip rect{stroke:rgba(120,120,128,.45);stroke-width:1px;vector-effect:non-scaling-stroke}
.flow-none{color:var(--muted);font-size:12px}
.left-out{display:flex;align-items:center;gap:5px;margin:0;color:var(--muted);font-size:11.5px}
.left-out .chip{width:11px;height:11px;border-radius:3px}
.esc{color:var(--warn);background:rgba(154,52,18,.12);border-radius:3px;padding:0 2px}
footer{color:var(--muted);font-size:12px;margin-top:36px;max-width:80ch}
@media (max-width:560px){.page{padding:14px 12px 28px}.results{grid-template-columns:repeat(2,minmax(0,1fr));gap:10px}.thumb{height:140px}.query-thumb{width:140px;height:140px}.meta{padding:8px}}
)css";

}  // namespace

// The text starts with a newline, because the raw literal opens before its line break, and ends
// with one. Both are part of what is hashed, so trimming the text or adding whitespace around it
// inside the style element would make the browser's digest differ and the policy refuse the
// styles.
const std::string& sheetStyle() {
  // A local static is built on the first call, once even when several threads arrive together. It
  // can also be used while other files' globals are still being set up, since it depends on
  // nothing but the constant literal.
  static const std::string style = kStyle;
  return style;
}

// Goes through sheetStyle() and not the literal, so the digest covers the very string that callers
// embed.
const std::string& sheetStyleHash() {
  // The hashing is done once and later calls return the stored text. Building this static calls
  // sheetStyle() first, so the style is complete before it is hashed. A SHA-256 is 32 bytes, which
  // padded base64 writes as 44 characters.
  static const std::string hash = sha256Base64(sheetStyle());
  return hash;
}

}  // namespace Hueloom
