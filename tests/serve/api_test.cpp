// The API's answers as functions of a request, over a small library of
// made-up images: searches are the searcher's ranks exactly, every bad
// parameter is a 4xx naming it, files are reached by id alone.
#include "serve/api.h"

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gendescriptor.h"
#include "rank/palettes/palette.h"
#include "rank/search/searcher.h"
#include "serve/local_library.h"
#include "test_support.h"

namespace {

using Hueloom::HttpRequest;
using Hueloom::HttpResponse;
using Json = nlohmann::json;

// Uploads "IMAGE" decode to the descriptor of white; anything else is no
// image. Thumbnails are "JPEG of PATH".
class FakeImages : public Hueloom::ImageService {
 public:
  // Compares the whole body, so a test chooses success or refusal by its bytes alone. On a refusal
  // the descriptor is left untouched.
  bool describeBytes(const std::string& bytes, std::vector<int>* descriptor,
                     std::string* error) override {
    if (bytes != "IMAGE") {
      *error = "not an image the decoders read";
      return false;
    }
    *descriptor = Hueloom::describePalette({{0xffffff, 100}});
    return true;
  }
  // Reads no file and puts the path in the answer, so a test can see which path an id was turned
  // into.
  bool thumbnail(const std::string& path, std::string* jpeg, std::string*) override {
    *jpeg = "JPEG of " + path;
    return true;
  }
};

// Forty images whose ids are their places in paths, descriptors and the collection alike. All of
// them can be reached by id, but only 39 can be searched. The API is built over the holder and the
// images, which are declared before it and so outlive it.
struct Fixture {
  testing_support::TempDir dir;
  std::vector<std::string> paths;
  std::vector<std::vector<int>> descriptors;
  Hueloom::LibraryHolder holder;
  FakeImages images;
  std::unique_ptr<Hueloom::Api> api;
  // A plain pointer that owns nothing. The holder keeps the library alive after the constructor's
  // own share is gone.
  const Hueloom::LocalLibrary* library = nullptr;

  Fixture() {
    // The seed is fixed and the numbers are used without a library distribution, so the palettes
    // are the same on every run. Three items of 10 to 29 percent add up to at most 87, below 100.
    std::mt19937 rng(7);
    Hueloom::Collection collection;
    for (int i = 0; i < 40; ++i) {
      std::vector<Hueloom::PaletteItem> items;
      for (int k = 0; k < 3; ++k)
        items.push_back({static_cast<int>(rng() & 0xffffff), static_cast<int>(10 + rng() % 20)});
      // Replaces the palettes of images 3, 10, 17, 24, 31 and 38. The exclusion test repeats this
      // rule to work out which images must go, so the two must change together. Image 5 is not
      // among them, so no image is out for both reasons.
      if (i % 7 == 3) items = {{0xffffff, 80}, {0x000000, 20}};  // much white
      descriptors.push_back(Hueloom::describePalette(items));
      collection.add(descriptors.back(), i != 5);  // image 5 did not decode
      paths.push_back(dir.file("img" + std::to_string(i) + ".png"));
    }
    // Only image 0 gets a file on disk. The other paths are names without files, which the file
    // test relies on.
    testing_support::writeImage(paths[0], testing_support::flatImage(4, 4, {0, 0, 255}));
    auto searcher = std::make_unique<Hueloom::Searcher>(std::move(collection), 2);
    // Image 0 had a page of white left out, image 3 one too small to say
    // in whole percent.
    const Hueloom::ImageBackgrounds backgrounds = {{0, {0xffffff, 6234}}, {3, {0x102030, 40}}};
    auto local = std::make_shared<Hueloom::LocalLibrary>(std::move(searcher), paths, backgrounds);
    library = local.get();
    holder.set(local);
    Hueloom::ApiSettings settings;
    // Targets without k must give this many results, which is why their expected count is 10.
    settings.defaultCount = 10;
    settings.store = "photos.db";
    settings.exclusions = {"ffffff:30"};
    api = std::make_unique<Hueloom::Api>(holder, &images, settings);
  }

  HttpResponse get(const std::string& target) const {
    HttpRequest r;
    r.method = "GET";
    r.target = target;
    return api->handle(r);
  }
};

// The searcher's ranks of a query, as the API must give them.
std::vector<Hueloom::Match> expected(const Fixture& f, const std::vector<int>& values, bool palette,
                                     Hueloom::Distance d, std::size_t offset, std::size_t count,
                                     const std::vector<std::uint8_t>* leftOut = nullptr) {
  // Asks the searcher directly, past the parsing of targets and the writing of JSON, so a
  // difference from the API's answer comes from those layers. A null leftOut excludes nothing. The
  // request holds only a pointer to the mask, which must live until the call returns.
  Hueloom::SearchRequest request;
  request.ground = &Hueloom::GroundDistance::of(d);
  request.offset = offset;
  request.count = count;
  request.leftOut = leftOut;
  return f.library->searcher().rankOne(Hueloom::Query{values, palette}, request);
}

// A failed ASSERT leaves only this helper and the calling test goes on. The size is asserted
// before the loop because the results are read by the indexes of want.
void expectResults(const HttpResponse& r, const std::vector<Hueloom::Match>& want,
                   std::size_t offset, const Fixture& f) {
  ASSERT_EQ(r.status, 200u) << r.body;
  const Json answer = Json::parse(r.body);
  ASSERT_EQ(answer["results"].size(), want.size()) << r.body;
  for (std::size_t k = 0; k < want.size(); ++k) {
    const Json& got = answer["results"][k];
    // Ranks count from 1 over the whole ranking, not over the page: with offset 4 the first result
    // has rank 5.
    EXPECT_EQ(got["rank"], offset + k + 1);
    EXPECT_EQ(got["id"], want[k].image);
    EXPECT_EQ(got["path"], f.paths[want[k].image]);
    // Compared for equality, without a tolerance. The JSON must therefore carry enough digits for
    // the number to come back as the same float.
    EXPECT_EQ(static_cast<float>(got["distance"].get<double>()), want[k].distance);
  }
}

TEST(Api, SearchesAreTheSearchersRanksExactly) {
  const Fixture f;
  // One palette stands behind several spellings: colour names, plain hex, and a short form whose #
  // is written %23, separated by semicolons or commas. Each must give the same ranks.
  const std::vector<int> palette = Hueloom::describePalette({{0x228b22, 60}, {0xffffff, 30}});
  struct Case {
    const char* target;
    std::vector<int> values;
    bool palette;
    Hueloom::Distance d;
    std::size_t offset, count;
  };
  // The rows with an offset cover the end of the ranking. With 39 searchable images, offset 36
  // leaves three results, while 39 and 999999999999 leave none and are still answered with 200. A
  // search by image uses its stored descriptor and not a palette.
  const Case cases[] = {
      {"/api/search?p=forestgreen:60;white:30", palette, true, Hueloom::Distance::kPerceptual, 0,
       10},
      {"/api/search?p=228b22:60,%23fff:30&k=3&offset=4", palette, true,
       Hueloom::Distance::kPerceptual, 4, 3},
      {"/api/search?p=forestgreen:60;white:30&d=rgb&k=39", palette, true, Hueloom::Distance::kRgb,
       0, 39},
      {"/api/search?image=7&k=5", f.descriptors[7], false, Hueloom::Distance::kPerceptual, 0, 5},
      {"/api/search?image=7&offset=36&k=10", f.descriptors[7], false,
       Hueloom::Distance::kPerceptual, 36, 10},
      {"/api/search?image=7&offset=39", f.descriptors[7], false, Hueloom::Distance::kPerceptual, 39,
       10},
      {"/api/search?p=red&offset=999999999999", Hueloom::describePalette({{0xff0000, 100}}), true,
       Hueloom::Distance::kPerceptual, 999999999999, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    expectResults(f.get(c.target), expected(f, c.values, c.palette, c.d, c.offset, c.count),
                  c.offset, f);
    // The total counts what the search ranges over, not what the page holds, so it is 39 for every
    // row, those without results included.
    EXPECT_EQ(Json::parse(f.get(c.target).body)["total"], 39);
  }
}

TEST(Api, ExclusionsLeaveOutTheImagesThatHoldTooMuchAndCountThem) {
  const Fixture f;
  std::vector<std::uint8_t> leftOut(f.paths.size(), 0);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < f.paths.size(); ++i) {
    // Rebuilds the fixture's rule for much white. Six images are left out and one did not decode,
    // so kept is 40 - 6 - 1 = 33.
    leftOut[i] = i % 7 == 3;
    kept += i != 5 && !leftOut[i];
  }
  const std::vector<int> red = Hueloom::describePalette({{0xff0000, 100}});
  for (int round = 0; round < 2; ++round) {  // the second from the kept mask
    // k is above the 33 images kept, so the whole ranking is compared and an image wrongly left in
    // or out would change its size.
    const HttpResponse r = f.get("/api/search?p=red&x=white:30&k=40");
    expectResults(r, expected(f, red, true, Hueloom::Distance::kPerceptual, 0, 40, &leftOut), 0, f);
    EXPECT_EQ(Json::parse(r.body)["total"], kept);
  }
}

TEST(Api, EveryBadParameterIsA4xxThatNamesIt) {
  const Fixture f;
  struct Case {
    const char* target;
    unsigned status;
    const char* error;  // how the message starts
  };
  // Ids run from 0 to 39, so 40 is the first without an image. A well-formed id that has no image
  // gives 404, a malformed value 400. The long values of k go past 32 and 64 bits and must be
  // refused by name and not wrap round. Escaped slashes do not split a path: what follows
  // /api/images/ is then one bad id. A semicolon after the last colour is allowed, but a semicolon
  // alone is no palette.
  const Case cases[] = {
      {"/api/search", 400, "p: no query"},
      {"/api/search?p=blu", 400, "p: \"blu\" is not a colour name; did you mean \"blue\"?"},
      {"/api/search?p=red:140", 400, "p: "},
      {"/api/search?p=red&image=1", 400, "p: give p or image"},
      {"/api/search?p=red&k=-1", 400, "k: \"-1\" is not a whole number"},
      {"/api/search?p=red&k=0", 400, "k: \"0\" is not from 1 to 1000"},
      {"/api/search?p=red&k=1000000000000", 400, "k: \"1000000000000\" is not from 1"},
      {"/api/search?p=red&k=99999999999999999999999", 400, "k: "},
      {"/api/search?p=red&offset=x", 400, "offset: "},
      {"/api/search?p=red&d=hsv", 400, "d: \"hsv\" is not one of"},
      {"/api/search?p=red&x=blu", 400, "x: \"blu\": "},
      {"/api/search?p=red&q=1", 400, "\"q\": not a parameter"},
      {"/api/search?image=40", 404, "image: no image has id 40"},
      {"/api/search?image=-1", 400, "image: "},
      {"/api/search?p=red%00", 400, "parameter p: a NUL byte"},
      {"/api/search?p=%zz", 400, "parameter p: a '%' not followed"},
      {"/api/images/40", 404, "id: no image has id 40"},
      {"/api/images/1%2F..%2F..%2Fetc%2Fpasswd", 404, "id: "},
      {"/api/images/../../etc/passwd", 404, "id: "},
      {"/api/images/0/../1", 404, "path: no such address"},
      {"/api/images/", 404, "id: "},
      {"/api/images/0/thumbnail/x", 404, "path: no such address"},
      {"/etc/passwd", 404, "path: no such address"},
      {"/..%2F..%2Fetc%2Fpasswd", 404, "path: no such address"},
      {"/api/explain?p=red", 400, "id: missing"},
      {"/api/explain?id=99&p=red", 404, "id: no image"},
      {"/api/explain?id=1", 400, "p: no query"},
      {"/api/colour?c=blu", 400, "c: \"blu\" is not a colour name"},
      {"/api/palette?p=red;", 200, ""},
      {"/api/palette?p=;", 400, "p: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResponse r = f.get(c.target);
    EXPECT_EQ(r.status, c.status) << r.body;
    // The one good row has no error to read and ends here.
    if (c.status == 200) continue;
    EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
    const Json answer = Json::parse(r.body);
    // Must stop the test on failure, because reading a missing key of a const JSON object is
    // undefined.
    ASSERT_TRUE(answer.contains("error")) << r.body;
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. The rows give just the beginning of each message, and the rest may be reworded
    // freely.
    EXPECT_EQ(answer["error"].get<std::string>().rfind(c.error, 0), 0u) << r.body;
  }
}

TEST(Api, UploadsAreSearchedByTheirDescriptorAndNotImagesRefused) {
  const Fixture f;
  HttpRequest r;
  // The same request is changed step by step below, so each check depends on the fields left by
  // those before it.
  r.method = "POST";
  r.target = "/api/search?k=4";
  r.body = "IMAGE";
  // The body is the query and the target gives only k. The fake describes it as pure white, and it
  // is ranked as an image's descriptor, not as a palette.
  expectResults(f.api->handle(r),
                expected(f, Hueloom::describePalette({{0xffffff, 100}}), false,
                         Hueloom::Distance::kPerceptual, 0, 4),
                0, f);
  r.body = "GIF89a not really";
  EXPECT_EQ(f.api->handle(r).status, 415u);
  // An empty body is a missing query and gives 400, unlike bytes that are no image, which give
  // 415.
  r.body.clear();
  EXPECT_EQ(f.api->handle(r).status, 400u);
  r.target = "/api/search?p=red";
  r.body = "IMAGE";
  EXPECT_EQ(f.api->handle(r).status, 400u) << "an upload is the query";
  r.method = "DELETE";
  // The target and body still clash as they did for the 400 above, so the 405 shows that the
  // method is judged first.
  const HttpResponse wrong = f.api->handle(r);
  EXPECT_EQ(wrong.status, 405u);
}

TEST(Api, ImagesAreReachedByIdAlone) {
  const Fixture f;
  const Json info = Json::parse(f.get("/api/images/0").body);
  EXPECT_EQ(info["id"], 0);
  EXPECT_EQ(info["path"], f.paths[0]);
  EXPECT_EQ(info["searchable"], true);
  EXPECT_FALSE(info["palette"].get<std::string>().empty());
  // An image that did not decode keeps its id and can still be looked up, though no search returns
  // it.
  EXPECT_EQ(Json::parse(f.get("/api/images/5").body)["searchable"], false);

  const HttpResponse file = f.get("/api/images/0/file");
  EXPECT_EQ(file.status, 200u);
  EXPECT_EQ(file.contentType, "image/png");
  // The answer names the file and leaves the body empty, so whoever sends it has to read filePath.
  EXPECT_EQ(file.filePath, f.paths[0]) << "streamed from the collection's file";
  EXPECT_EQ(file.body, "");
  EXPECT_EQ(f.get("/api/images/1/file").status, 404u) << "no such file on disk";

  const HttpResponse thumbnail = f.get("/api/images/3/thumbnail");
  EXPECT_EQ(thumbnail.contentType, "image/jpeg");
  // Image 3 has no file either; the fake only repeats the path, which shows that the id led to the
  // right one.
  EXPECT_EQ(thumbnail.body, "JPEG of " + f.paths[3]);
}

TEST(Api, ExplainGivesTheFlowsBehindTheDistance) {
  const Fixture f;
  const Json answer = Json::parse(f.get("/api/explain?id=2&p=red:50").body);
  const std::vector<Hueloom::Match> all = expected(f, Hueloom::describePalette({{0xff0000, 50}}),
                                                   true, Hueloom::Distance::kPerceptual, 0, 0);
  for (const Hueloom::Match& m : all) {
    if (m.image == 2) {
      EXPECT_EQ(static_cast<float>(answer["distance"].get<double>()), m.distance);
    }
  }
  // Without this, an empty list would only be reported further down as a missing flow from
  // "other".
  ASSERT_FALSE(answer["flows"].empty());
  bool other = false;
  for (const Json& flow : answer["flows"]) other = other || flow["from"] == "other";
  EXPECT_TRUE(other) << "red:50 leaves half to other colours";

  // A family moves as a point of its own, named as the outputs name it.
  const Json family = Json::parse(f.get("/api/explain?id=2&p=any%20blue:50").body);
  ASSERT_TRUE(family["distance"].is_number()) << family.dump();
  bool moved = false;
  for (const Json& flow : family["flows"])
    moved = moved || (flow["from"] == "any blue" && flow["from_name"] == "any blue");
  EXPECT_TRUE(moved) << family.dump();
}

// The field is looked for in the raw text and not in parsed JSON, so the order of its keys and the
// digits of the percent are fixed too: 62.34 must not become 62.340000000000003.
TEST(Api, WhatWasLeftOutIsSaidAsTheRunsJsonSaysIt) {
  const Fixture f;
  const struct {
    const char* id;
    const char* background;  // the field's text; "" for no field
  } kCases[] = {
      {"0", "\"background\":{\"colour\":\"#ffffff\",\"percent\":62.34}"},
      {"3", "\"background\":{\"colour\":\"#102030\",\"percent\":0.4}"},
      {"1", ""},
      {"5", ""},  // did not decode
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    // Both addresses must say the same of an image. The id is put last in the explain target so
    // that it can simply be appended.
    for (const std::string& target :
         {std::string("/api/images/") + c.id, std::string("/api/explain?p=red:50&id=") + c.id}) {
      SCOPED_TRACE(target);
      const HttpResponse r = f.get(target);
      ASSERT_EQ(r.status, 200u) << r.body;
      // With nothing left out, the word itself must be absent, which also rules out a null or
      // empty field.
      if (*c.background == '\0')
        EXPECT_EQ(r.body.find("background"), std::string::npos) << r.body;
      else
        EXPECT_NE(r.body.find(c.background), std::string::npos) << r.body;
      EXPECT_NO_THROW(Json::parse(r.body));
    }
  }
}

TEST(Api, ThePageAndTheStatusAreServed) {
  const Fixture f;
  const HttpResponse page = f.get("/");
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<script src=\"/app.js\""), std::string::npos);
  EXPECT_EQ(f.get("/app.js").contentType, "text/javascript; charset=utf-8");
  EXPECT_EQ(f.get("/style.css").contentType, "text/css; charset=utf-8");
  HttpRequest post;
  post.method = "POST";
  post.target = "/";
  // The address exists but cannot be posted to, so the answer is 405 and not 404.
  EXPECT_EQ(f.api->handle(post).status, 405u);
  const Json status = Json::parse(f.get("/api/status").body);
  // The library gives the two counts, and the settings given to the API give the rest.
  EXPECT_EQ(status["images"], 40);
  EXPECT_EQ(status["searchable"], 39);
  EXPECT_EQ(status["store"], "photos.db");
  EXPECT_EQ(status["x"], Json::array({"ffffff:30"}));
  EXPECT_EQ(status["d"], "perceptual");
  EXPECT_EQ(status["background"], "ignore");
  // A run with --background keep says so: the page's command line has it.
  Hueloom::ApiSettings keeping;
  keeping.keepBackgrounds = true;
  // A second API over the same library. It has no image service, which a status request does not
  // need.
  const Hueloom::Api kept(f.holder, nullptr, keeping);
  HttpRequest asked;
  asked.method = "GET";
  asked.target = "/api/status";
  EXPECT_EQ(Json::parse(kept.handle(asked).body)["background"], "keep");
}

}  // namespace
