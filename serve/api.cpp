/*
 * Answers the server's HTTP requests. Api::handle parses the target, gives out the page files, and
 * for an API address takes one library from LibraryHolder and hands it to the function for that
 * address; the shared pointer keeps that library alive for the whole request, even when set
 * replaces it meanwhile. Parameter readers return false with a message naming the parameter, which
 * the caller turns into a jsonError with a status; search and explain share these readers. Several
 * answers are joined as text from pieces that are JSON already, so a string has to pass through
 * jsonString or a Json dump first.
 */
#include "serve/api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "gendescriptor.h"
#include "rank/collection/file_format.h"
#include "rank/collection/image_size.h"
#include "rank/output/copies.h"
#include "rank/output/formats.h"
#include "rank/palettes/colour_names.h"
#include "rank/palettes/image_palette.h"
#include "rank/palettes/palette.h"
#include "rank/palettes/palette_text.h"
#include "rank/search/explain.h"
#include "serve/page_files.h"
#include "serve/query_string.h"

namespace Hueloom {

namespace {

using Json = nlohmann::ordered_json;

// Numbers of more digits are read as the largest number: past every
// limit and every collection.
constexpr std::size_t kMaxDigits = 18;

// The text must be finished JSON: nothing is escaped or checked here.
HttpResponse jsonAnswer(const std::string& text) {
  HttpResponse response;
  response.contentType = "application/json; charset=utf-8";
  response.body = text;
  return response;
}

// Paths and echoed input may hold any bytes, and dump throws on invalid UTF-8 by default; the
// replace handler writes U+FFFD instead. The result includes its double quotes.
std::string jsonString(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// "KEY":TEXT, and "KEY_hex":HEX after it when the text is not UTF-8, as
// the JSON Lines format names a path.
std::string jsonTextField(const std::string& key, const std::string& text) {
  std::string field = "\"" + key + "\":" + jsonString(text);
  // Once bytes are replaced the text no longer names the file, so the hex carries them exactly: a
  // path of the single byte 0x80 gives U+FFFD and a hex field of "80".
  if (!validUtf8(text)) field += ",\"" + key + "_hex\":\"" + hexBytes(text) + "\"";
  return field;
}

// A whole number parameter into *value; false with *error naming it.
bool readCount(const std::string& name, const std::string& text, std::size_t* value,
               std::string* error) {
  // Only digits pass, since stoull would also take a sign or leading blanks and throws when there
  // is no number. The value it gets has at most 18 digits, so it is below 10^18 and cannot
  // overflow unsigned long long; leading zeros count as digits.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    *error = name + ": " + echoed(text) + " is not a whole number";
    return false;
  }
  *value = text.size() > kMaxDigits ? SIZE_MAX : static_cast<std::size_t>(std::stoull(text));
  return true;
}

// An image id of the collection: digits naming an id below size.
bool readId(const std::string& name, const std::string& text, std::size_t size, std::uint32_t* id,
            std::string* error) {
  std::size_t value = 0;
  // A path's id: digits or nothing of ours.
  if (!readCount(name, text, &value, error)) return false;
  // The bound is checked before the value is narrowed to 32 bits: with 10 images, 4294967296 is
  // refused here, where the cast alone would turn it into id 0.
  if (value >= size) {
    *error = name + ": no image has id " + text;
    return false;
  }
  *id = static_cast<std::uint32_t>(value);
  return true;
}

// The names a search takes; any other is a mistake worth saying.
bool knownSearchParameter(const std::string& name, bool upload) {
  for (const char* known : {"k", "offset", "d", "x"})
    if (name == known) return true;
  // With an upload the body is the query, so p or image beside it is refused rather than silently
  // ignored.
  return !upload && (name == "p" || name == "image");
}

// k, offset, d and x into *query; false with *error naming the first
// that is wrong.
bool readSearchOptions(const Target& target, const ApiSettings& settings, LibraryQuery* query,
                       std::string* error) {
  // Each option starts from its default and is overwritten when its parameter is given. This
  // default needs no range check, as the constructor of Api has already brought it to 1 ...
  // kMaxResults.
  query->count = settings.defaultCount;
  if (const std::string* k = target.first("k")) {
    if (!readCount("k", *k, &query->count, error)) return false;
    // This also refuses the SIZE_MAX that readCount gives for overlong digits.
    if (query->count < 1 || query->count > kMaxResults) {
      *error = "k: " + echoed(*k) + " is not from 1 to " + std::to_string(kMaxResults);
      return false;
    }
  }
  if (const std::string* offset = target.first("offset"))
    if (!readCount("offset", *offset, &query->offset, error)) return false;
  query->distance = settings.distance;
  if (const std::string* d = target.first("d")) {
    if (!parseDistance(*d, &query->distance)) {
      std::string names;
      for (const std::string& name : distanceNames()) names += (names.empty() ? "" : ", ") + name;
      *error = "d: " + echoed(*d) + " is not one of " + names;
      return false;
    }
  }
  // x may be repeated, each one adding an exclusion. Their number is checked before any is parsed,
  // which bounds the work one request can ask for; exactly kMaxExclusions is still allowed.
  const std::vector<std::string> exclusions = target.all("x");
  if (exclusions.size() > kMaxExclusions) {
    *error = "x: more than " + std::to_string(kMaxExclusions) + " exclusions";
    return false;
  }
  for (const std::string& text : exclusions) {
    Exclusion exclusion;
    std::string why;
    if (!parseExclusion(text, &exclusion, &why)) {
      *error = "x: " + echoed(text) + ": " + why;
      return false;
    }
    query->exclusions.push_back(exclusion);
  }
  return true;
}

// The query of p or image into *query; false with *error and *status
// (400, or 404 for an id that names no image).
bool readQueryOf(const Target& target, const Library& library, LibraryQuery* query,
                 std::string* error, unsigned* status) {
  *status = 400;
  const std::string* p = target.first("p");
  const std::string* image = target.first("image");
  // The two sides are equal when both parameters are given or neither is; the message then tells
  // these cases apart.
  if ((p != nullptr) == (image != nullptr)) {
    *error = p != nullptr ? "p: give p or image, not both" : "p: no query (give p or image)";
    return false;
  }
  if (p != nullptr) {
    Palette palette;
    std::string why;
    if (!parsePalette(*p, &palette, &why)) {
      *error = "p: " + why;
      return false;
    }
    // A palette query needs its families beside its values, and both come from paletteQuery. An
    // image query further down has values alone, taken ready-made from the library without
    // decoding the file.
    Query searched = paletteQuery(palette.items);
    query->values = std::move(searched.values);
    query->palette = true;
    query->families = std::move(searched.families);
    return true;
  }
  std::size_t id = 0;
  // readCount is used here instead of readId to keep two failures apart: text that is not a number
  // stays a 400, while a number past the last id becomes a 404.
  if (!readCount("image", *image, &id, error)) return false;
  if (id >= library.size()) {
    *error = "image: no image has id " + *image;
    *status = 404;
    return false;
  }
  query->values = library.descriptor(static_cast<std::uint32_t>(id));
  query->palette = false;
  return true;
}

// The ranks offset + 1 ... of the query, each copy of a picture (copies.h)
// marked as hueloom-rank -f json marks it: its "size" and the rank of the
// result it copies. Copies are found as a run finds them, among the first
// kCopyResults ranks, so a page past the first is searched from rank 1.
std::string searchAnswer(const Library& library, const LibraryQuery& query) {
  LibraryQuery whole = query;
  // Take offset 20 and count 10. If 30 is within kCopyResults, ranks 1 to 30 are searched and
  // first is 20, so matches 20 to 29 are written as ranks 21 to 30. If it is not, only the page
  // itself is searched, first is 0, and the first match still gets rank 20 + 0 + 1 = 21.
  const bool copies = query.offset + query.count <= kCopyResults;
  if (copies) {
    whole.offset = 0;
    whole.count = query.offset + query.count;
  }
  const LibraryAnswer answer = library.search(whole);
  const std::size_t first = copies ? query.offset : 0;
  // -1 stands for no copy. When copies are not looked for, these values stay as they are and no
  // result gets a copyOf field.
  std::vector<int> copyOf(answer.matches.size(), -1);
  std::vector<ImageSize> sizes(answer.matches.size());
  if (copies)
    copyOf = copiesAmong(
        answer.matches.size(),
        [&](std::size_t k) { return library.descriptor(answer.matches[k].image); },
        [&](std::size_t k) -> const std::string& { return library.path(answer.matches[k].image); },
        [&](std::size_t k) { return readImageFile(library.path(answer.matches[k].image)); },
        &sizes);
  std::string text = "{\"results\":[";
  for (std::size_t k = first; k < answer.matches.size(); ++k) {
    const Match& m = answer.matches[k];
    // The comma depends on first, not on 0, because the loop may start in the middle of the
    // matches.
    if (k != first) text += ',';
    text += "{\"rank\":" + std::to_string(whole.offset + k + 1) +
            ",\"distance\":" + jsonFloat(m.distance) + ",\"id\":" + std::to_string(m.image) + "," +
            jsonTextField("path", library.path(m.image));
    const ImageSize& size = sizes[k];
    if (size.known())
      text += ",\"size\":[" + std::to_string(size.width) + "," + std::to_string(size.height) + "]";
    // copyOf holds an index into the matches, which start at rank 1 whenever copies were looked
    // for, so adding 1 gives the rank. That rank may lie on an earlier page than the one being
    // written.
    if (copyOf[k] >= 0) text += ",\"copyOf\":" + std::to_string(copyOf[k] + 1);
    text += "}";
  }
  text += "],\"total\":" + std::to_string(answer.total) + "}";
  return text;
}

// The content type of an original by its first bytes.
const char* contentTypeOf(const FileFormat& format) {
  // A format without a name has to leave here, because strcmp below must not be given a null
  // pointer.
  if (!format.image() || format.name == nullptr) return "application/octet-stream";
  static const std::pair<const char*, const char*> kTypes[] = {
      {"PNG", "image/png"},   {"JPEG", "image/jpeg"},  {"TIFF", "image/tiff"},
      {"WebP", "image/webp"}, {"BMP", "image/bmp"},    {"JPEG 2000", "image/jp2"},
      {"GIF", "image/gif"},   {"AVIF", "image/avif"},  {"HEIC", "image/heic"},
      {"HEIF", "image/heif"}, {"JPEG XL", "image/jxl"}};
  // An SVG drawing is a document that may hold scripts and links: it is
  // handed over as bytes to save, never shown in a page of this origin.
  // Camera RAW has no type a browser shows.
  for (const auto& [name, type] : kTypes)
    if (std::strcmp(name, format.name) == 0) return type;
  // A format with no row in kTypes ends here, so a newly recognised format is handed over as plain
  // bytes until it gets one.
  return "application/octet-stream";
}

// The original of an image: typed by its first bytes, its bytes streamed
// from the file by the HTTP layer (HttpResponse::filePath), so that a
// large original costs no memory.
HttpResponse imageFile(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the type is checked
  // only once the file is open. O_CLOEXEC keeps the descriptor out of programs the process may
  // start.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return jsonError(404, std::string("id: the file cannot be read: ") + std::strerror(errno));
  struct stat info;
  FileFormat format;
  int why = 0;
  // The type is asked of the open descriptor, not of the path, so the file checked is the one
  // whose first bytes are read next. Anything but a regular file is never read.
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const bool read = regular && formatOfFile(fd, &format, &why);
  // Closing may change errno, which is why a failed read is reported from the code kept in why.
  close(fd);
  if (!regular) return jsonError(404, "id: the file is not a regular file");
  if (!read)
    return jsonError(404, std::string("id: the file cannot be read: ") + std::strerror(why));
  HttpResponse response;
  response.contentType = contentTypeOf(format);
  response.filePath = path;
  return response;
}

// ',"background":{...}' as -f json writes it for a result, or "" when
// nothing was left out.
std::string backgroundField(const Background& background) {
  return background.found() ? ",\"background\":" + backgroundJsonText(background) : "";
}

HttpResponse imageInfo(const Library& library, std::uint32_t id) {
  const std::string& path = library.path(id);
  Json colours = Json::array();
  std::string palette;
  // An image that is not searchable still gets an answer, with an empty palette text and an empty
  // colours array; its descriptor is not asked for.
  if (library.searchable(id)) {
    const std::vector<PaletteColour> found = imagePalette(library.descriptor(id));
    palette = paletteText(found);
    for (const PaletteColour& c : found)
      colours.push_back({{"colour", hexColour(c.rgb)}, {"percent", c.percent}, {"name", c.name}});
  }
  struct stat info;
  // The size is read from the disk at each request, while the rest comes from the library. A file
  // gone since then is no error here: -1 marks it, and the answer says null.
  const long long size = stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
  std::string text = "{\"id\":" + std::to_string(id) + "," + jsonTextField("path", path) +
                     ",\"size\":" + (size < 0 ? std::string("null") : std::to_string(size)) +
                     ",\"searchable\":" + (library.searchable(id) ? "true" : "false") +
                     ",\"palette\":" + jsonString(palette) + ",\"colours\":" + colours.dump() +
                     backgroundField(library.background(id)) + "}";
  return jsonAnswer(text);
}

}  // namespace

// The message is escaped by jsonString, so quotes or odd bytes of the request echoed in it cannot
// break the JSON.
HttpResponse jsonError(unsigned status, const std::string& message) {
  HttpResponse response;
  response.status = status;
  response.contentType = "application/json; charset=utf-8";
  response.body = "{\"error\":" + jsonString(message) + "}";
  return response;
}

// The pointer is copied under the lock and used outside it, so a long search never holds up set or
// other requests.
std::shared_ptr<const Library> LibraryHolder::get() const {
  std::lock_guard<std::mutex> lock(lock_);
  return library_;
}

// The library and its number change under one lock. The holder gives up its share of the old
// library here, but requests that got it earlier keep it alive until they end. Every call raises
// the number, whatever library it is given.
void LibraryHolder::set(std::shared_ptr<const Library> library) {
  std::lock_guard<std::mutex> lock(lock_);
  library_ = std::move(library);
  ++generation_;
}

// A copy is returned, because a reference would be read after the lock is released, perhaps while
// setIndexing changes the text.
std::string LibraryHolder::indexing() const {
  std::lock_guard<std::mutex> lock(lock_);
  return indexing_;
}

// Only the text changes: the generation stays, since the library is still the same one.
void LibraryHolder::setIndexing(const std::string& text) {
  std::lock_guard<std::mutex> lock(lock_);
  indexing_ = text;
}

std::size_t LibraryHolder::generation() const {
  std::lock_guard<std::mutex> lock(lock_);
  return generation_;
}

// The holder is used by every API request, so it must outlive this object. images may be null:
// uploads and thumbnails are then answered with 503 and everything else works. A default count of
// 0 or above the limit becomes kMaxResults, so that a search without k obeys the same range as one
// with it.
Api::Api(const LibraryHolder& library, ImageService* images, ApiSettings settings)
    : library_(library), images_(images), settings_(std::move(settings)) {
  if (settings_.defaultCount == 0 || settings_.defaultCount > kMaxResults)
    settings_.defaultCount = kMaxResults;
}

namespace {

HttpResponse search(const HttpRequest& request, const Target& target, const Library& library,
                    ImageService* images, const ApiSettings& settings) {
  const bool upload = request.method == "POST";
  // Names are checked before values, so a mistaken one such as count=5 is answered with 400
  // instead of a search that quietly uses the default k.
  for (const auto& p : target.parameters)
    if (!knownSearchParameter(p.first, upload))
      return jsonError(400,
                       echoed(p.first) + ": not a parameter of " +
                           (upload ? "POST /api/search (the body is the query)" : "/api/search"));
  LibraryQuery query;
  std::string error;
  if (!readSearchOptions(target, settings, &query, &error)) return jsonError(400, error);
  if (upload) {
    if (images == nullptr) return jsonError(503, "body: this server decodes no uploads");
    if (request.body.empty()) return jsonError(400, "body: empty; send an image file");
    // Decoding comes last, after the parameters and the empty body have been checked, so that a
    // request wrong in those costs no decode. Bytes that cannot be described give 415.
    if (!images->describeBytes(request.body, &query.values, &error))
      return jsonError(415, "body: " + error);
    query.palette = false;
  } else {
    // readQueryOf sets the code itself, as an unknown image id is a 404 and its other failures are
    // 400.
    unsigned code = 400;
    if (!readQueryOf(target, library, &query, &error, &code)) return jsonError(code, error);
  }
  return jsonAnswer(searchAnswer(library, query));
}

HttpResponse explain(const Target& target, const Library& library, const ApiSettings& settings) {
  const std::string* idText = target.first("id");
  if (idText == nullptr) return jsonError(400, "id: missing (the image to explain)");
  std::uint32_t id = 0;
  std::string error;
  // Every failure to read id is a 404 here, even text that is not a number; the image parameter,
  // read by readQueryOf, gives 400 for such text.
  if (!readId("id", *idText, library.size(), &id, &error)) return jsonError(404, error);
  // readSearchOptions below would also take k, offset and x, but they have no effect on explaining
  // one image, so they are refused first. Of the options only d can then differ from its default.
  for (const auto& p : target.parameters)
    if (p.first != "id" && p.first != "p" && p.first != "image" && p.first != "d")
      return jsonError(400, echoed(p.first) + ": not a parameter of /api/explain");
  LibraryQuery query;
  unsigned code = 400;
  if (!readSearchOptions(target, settings, &query, &error)) return jsonError(400, error);
  if (!readQueryOf(target, library, &query, &error, &code)) return jsonError(code, error);
  const MatchExplanation e =
      explainMatch(query.searched(), library.descriptor(id), GroundDistance::of(query.distance));
  std::string text = "{\"distance\":" + jsonFloat(e.distance) + ",\"flows\":[";
  for (std::size_t k = 0; k < e.flows.size(); ++k) {
    const ColourFlow& f = e.flows[k];
    // The query side is a bin, a palette's rest or one of its families.
    const bool colour = f.fromBin >= 0;
    const int to = binCentreRgb(f.toBin);
    // Only a bin has a centre colour to name, so binCentreRgb is not called for a negative
    // fromBin. The rest of a palette is named "other colours", and a family repeats its own text
    // as its name.
    const std::string from = flowSource(f.fromBin);
    if (k != 0) text += ',';
    text += "{\"from\":" + jsonString(from) + ",\"from_name\":" +
            jsonString(f.fromBin == kRestBin ? "other colours"
                       : colour              ? colourName(binCentreRgb(f.fromBin))
                                             : from) +
            ",\"to\":" + jsonString(hexColour(to)) + ",\"to_name\":" + jsonString(colourName(to)) +
            ",\"amount\":" + jsonFloat(f.amount) + ",\"distance\":" + jsonFloat(f.distance) + "}";
  }
  return jsonAnswer(text + "]" + backgroundField(library.background(id)) + "}");
}

HttpResponse status(const Library& library, const LibraryHolder& holder,
                    const ApiSettings& settings) {
  // The lists start as arrays because a Json value made without a kind is null: an empty list has
  // to be written as [], which a script can loop over.
  Json sources = Json::array();
  for (const std::string& s : settings.sources) sources.push_back(s);
  Json exclusions = Json::array();
  for (const std::string& x : settings.exclusions) exclusions.push_back(x);
  Json distances = Json::array();
  for (const std::string& d : distanceNames()) distances.push_back(d);
  Json answer;
  answer["images"] = library.imageCount();
  answer["searchable"] = library.searchableCount();
  Json stores = Json::array();
  for (const std::string& s : settings.stores) stores.push_back(s);
  // A caller may set store alone: with store "a.db" and no stores, the answer still lists
  // ["a.db"]. When stores is filled it is taken as it is.
  if (settings.stores.empty() && !settings.store.empty()) stores.push_back(settings.store);
  answer["store"] = settings.store;
  answer["stores"] = std::move(stores);
  answer["sources"] = std::move(sources);
  answer["indexing"] = holder.indexing();
  answer["generation"] = holder.generation();
  answer["k"] = settings.defaultCount;
  answer["max_k"] = kMaxResults;
  answer["d"] = distanceName(settings.distance);
  answer["background"] = settings.keepBackgrounds ? "keep" : "ignore";
  answer["distances"] = std::move(distances);
  answer["p"] = settings.palette;
  answer["x"] = std::move(exclusions);
  // Store and source texts may hold bytes that are not UTF-8, on which a plain dump would throw.
  // Keys come out in the order they were added, as Json is the ordered kind.
  return jsonAnswer(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// /api/images/ID[/thumbnail|/file]
HttpResponse image(const std::string& rest, const Library& library, ImageService* images) {
  // The text is split at the first slash: "12" and "12/" both give the details of image 12,
  // "12/file" its original, and "12/file/x" leaves the part "file/x", which matches nothing and is
  // a 404. The id is checked before the part.
  const std::size_t slash = rest.find('/');
  const std::string idText = rest.substr(0, slash);
  const std::string part = slash == std::string::npos ? "" : rest.substr(slash + 1);
  std::uint32_t id = 0;
  std::string error;
  if (!readId("id", idText, library.size(), &id, &error)) return jsonError(404, error);
  if (part.empty()) return imageInfo(library, id);
  if (part == "file") return imageFile(library.path(id));
  if (part == "thumbnail") {
    if (images == nullptr) return jsonError(503, "thumbnail: this server makes no thumbnails");
    HttpResponse response;
    // The service writes straight into the body of the response; when it fails, that response is
    // dropped and a fresh error is returned.
    if (!images->thumbnail(library.path(id), &response.body, &error))
      return jsonError(404, "thumbnail: " + error);
    response.contentType = "image/jpeg";
    return response;
  }
  return jsonError(404, "path: no such address");
}

// /api/colour?c=TEXT: a colour as a palette item writes it, and its name.
HttpResponse colour(const Target& target) {
  const std::string* text = target.first("c");
  // A null pointer means that c is absent; a c that is present but empty goes on to
  // parseColourText.
  if (text == nullptr) return jsonError(400, "c: missing (the colour to read)");
  int rgb = 0;
  std::string error;
  if (!parseColourText(*text, &rgb, &error)) return jsonError(400, "c: " + error);
  return jsonAnswer("{\"colour\":" + jsonString(hexColour(rgb)) +
                    ",\"name\":" + jsonString(colourName(rgb)) + "}");
}

// /api/palette?p=TEXT: a palette as -p reads it, its colours resolved.
HttpResponse palette(const Target& target) {
  const std::string* text = target.first("p");
  if (text == nullptr) return jsonError(400, "p: missing (the palette to read)");
  Palette read;
  std::string error;
  // This is the same parser that readQueryOf uses, so a palette is read here as a search would
  // read it, with the same error text.
  if (!parsePalette(*text, &read, &error)) return jsonError(400, "p: " + error);
  Json colours = Json::array();
  for (const PaletteItem& item : read.items)
    colours.push_back({{"colour", hexColour(item.rgb)},
                       {"percent", item.percent},
                       {"name", colourName(item.rgb)}});
  Json answer;
  answer["colours"] = std::move(colours);
  return jsonAnswer(answer.dump());
}

// HTTP asks a 405 answer to list the methods that are allowed, so the same text goes into the
// message and into the Allow field.
HttpResponse wrongMethod(const char* allowed) {
  HttpResponse response = jsonError(405, std::string("method: use ") + allowed);
  response.fields.emplace_back("Allow", allowed);
  return response;
}

}  // namespace

HttpResponse Api::handle(const HttpRequest& request) const {
  Target target;
  std::string error;
  if (!parseTarget(request.target, &target, &error)) return jsonError(400, error);
  const std::string& path = target.path;
  // HEAD takes the same path as GET and gets the same response, body included.
  const bool get = request.method == "GET" || request.method == "HEAD";
  if (const PageFile* file = findPageFile(path)) {
    if (!get) return wrongMethod("GET");
    HttpResponse response;
    response.contentType = file->type;
    // The length is passed along, so a page file that contains zero bytes is copied whole.
    response.body.assign(file->body, file->size);
    return response;
  }
  static const std::string kImages = "/api/images/";
  // An unknown address is a 404 whatever the method, and is settled before the library is fetched.
  // A new address has to be added to this test as well as to the branches below, or it never
  // reaches them.
  if (path != "/api/search" && path != "/api/status" && path != "/api/explain" &&
      path != "/api/colour" && path != "/api/palette" &&
      path.compare(0, kImages.size(), kImages) != 0)
    return jsonError(404, "path: no such address");
  // The library is fetched once and passed on. Fetching it again within a request could give
  // another one, in which an id already checked is out of range.
  const std::shared_ptr<const Library> library = library_.get();
  if (path == "/api/search") {
    if (!get && request.method != "POST") return wrongMethod("GET, POST");
    return search(request, target, *library, images_, settings_);
  }
  if (!get) return wrongMethod("GET");
  if (path == "/api/status") return status(*library, library_, settings_);
  if (path == "/api/explain") return explain(target, *library, settings_);
  if (path == "/api/colour") return colour(target);
  if (path == "/api/palette") return palette(target);
  // Only addresses under /api/images/ are left, as the test above let no others through, so
  // cutting the prefix is sound: "/api/images/7/file" becomes "7/file".
  return image(path.substr(kImages.size()), *library, images_);
}

}  // namespace Hueloom
