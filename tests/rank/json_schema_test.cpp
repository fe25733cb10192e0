// hueloom-rank's JSON Lines, as the installed program writes them, against
// docs/hueloom-rank.schema.json, checked by an implementation that is not
// ours (Python's jsonschema, Debian's python3-jsonschema): every line of
// runs that reach each field, and lines that break the format, which the
// schema must refuse, so that it says as much as the program does.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using testing_support::pixelsImage;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeImage;

const std::string kRank = std::string(HUELOOM_TEST_PREFIX) + "/bin/hueloom-rank";

// Reads the schema (argv[1]), checks it against its own metaschema, then
// validates each line of argv[2] and prints "ok" or "invalid: WHY" for it.
// Exit status 3 when jsonschema is missing.
const char kValidator[] = R"(
import json, sys
try:
    import jsonschema
except ImportError:
    sys.exit(3)
with open(sys.argv[1]) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
with open(sys.argv[2], encoding='utf-8') as f:
    for line in f:
        errors = [e.message for e in validator.iter_errors(json.loads(line))]
        print('invalid: ' + '; '.join(errors) if errors else 'ok')
)";

class JsonSchema : public testing::Test {
 protected:
  // "ok" or "invalid: ..." for each line of text, by schema.
  std::vector<std::string> validate(const std::string& text,
                                    const char* schema = HUELOOM_JSON_SCHEMA) {
    writeFile(dir_.file("lines.json"), text);
    const RunResult r = testing_support::runCommand(
        dir_.path(), {HUELOOM_PYTHON3, "-c", kValidator, schema, dir_.file("lines.json")});
    if (r.status == 3) {
      skipped_ = true;
      return {};
    }
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> verdicts;
    for (std::size_t from = 0, end; (end = r.out.find('\n', from)) != std::string::npos;
         from = end + 1)
      verdicts.push_back(r.out.substr(from, end - from));
    return verdicts;
  }

  TempDir dir_;
  bool skipped_ = false;
};

TEST_F(JsonSchema, EveryLineTheProgramWritesIsValid) {
  using P = std::vector<std::pair<cv::Vec3b, int>>;
  writeImage(dir_.file("red.png"), pixelsImage(10, 10, P{{{0, 0, 255}, 70}, {{0, 0, 90}, 30}}));
  writeImage(dir_.file("sky \xff.png"), pixelsImage(10, 10, P{{{250, 200, 130}, 100}}));
  P many;  // 200 colours of one pixel each: every share truncates to 0
  for (int k = 0; k < 200; ++k)
    many.push_back(
        {cv::Vec3b(static_cast<uchar>(32 * (k % 8)), static_cast<uchar>(32 * (k / 8 % 8)),
                   static_cast<uchar>(32 * (k / 64))),
         1});
  writeImage(dir_.file("confetti.png"), pixelsImage(10, 20, many));
  writeImage(dir_.file("query \xfe.png"), pixelsImage(4, 4, P{{{0, 0, 250}, 16}}));
  // A red square on a white page: the page is left out.
  cv::Mat page(12, 12, CV_8UC3, cv::Scalar(255, 255, 255));
  page(cv::Rect(4, 4, 4, 4)).setTo(cv::Scalar(0, 0, 255));
  writeImage(dir_.file("page.png"), page);
  writeFile(dir_.file("pics.txt"), "red.png\nsky \xff.png\nconfetti.png\npage.png\n");

  std::string lines;
  int expected = 0;
  for (const bool explain : {false, true}) {
    // ff0000:50 leaves half of 100: its flows come from "other" too.
    std::vector<std::string> argv{kRank,         "-f",
                                  "json",        "-k",
                                  "0",           "query \xfe.png",
                                  "missing.png", "page.png",
                                  "-p",          "0000ff:40;0000c0:60",
                                  "-p",          "ff0000:50"};
    if (explain) argv.push_back("-e");
    const RunResult r = testing_support::runCommand(dir_.path(), argv);
    EXPECT_EQ(r.status, 1) << r.err;  // missing.png
    lines += r.out;
    expected += 5;
  }
  // Labelled palettes, one of them not UTF-8.
  writeFile(dir_.file("queries.txt"), "sea = navy:60, white\ncaf\xe9 = red\n");
  const RunResult labelled = testing_support::runCommand(
      dir_.path(), {kRank, "-f", "json", "-k", "1", "-q", "queries.txt"});
  EXPECT_EQ(labelled.status, 0) << labelled.err;
  lines += labelled.out;
  expected += 2;
  // Every field the format has appears at least once.
  for (const char* field :
       {"\"source_hex\"", "\"label\"", "\"label_hex\"", "\"path_hex\"", "\"distance\":null",
        "\"colours\":[]", "\"flow\":[]", "\"amount\"", "\"results\":[]", "\"from\":\"other\"",
        "\"source\":\"page.png\",\"background\":{\"colour\":\"#ffffff\",\"percent\":88.89}",
        "\"path\":\"page.png\",\"size\":[12,12],\"background\":{\"colour\":\"#ffffff\","
        "\"percent\":88.89}"})
    EXPECT_NE(lines.find(field), std::string::npos) << field << "\n" << lines;

  const std::vector<std::string> verdicts = validate(lines);
  if (skipped_) GTEST_SKIP() << HUELOOM_PYTHON3 << " has no jsonschema (python3-jsonschema)";
  ASSERT_EQ(verdicts.size(), static_cast<std::size_t>(expected)) << lines;
  for (std::size_t i = 0; i < verdicts.size(); ++i) EXPECT_EQ(verdicts[i], "ok") << i;
}

// --palette-of's lines against their own schema, and lines it must refuse.
TEST_F(JsonSchema, PaletteLinesAreValid) {
  using P = std::vector<std::pair<cv::Vec3b, int>>;
  writeImage(dir_.file("flag.png"), pixelsImage(20, 20, P{{{0, 0, 255}, 200}, {{128, 0, 0}, 200}}));
  writeImage(dir_.file("sky \xff.png"), pixelsImage(10, 10, P{{{250, 200, 130}, 100}}));
  P many;  // more distinct colours than a palette keeps
  for (int k = 0; k < 20; ++k)
    many.push_back({cv::Vec3b(static_cast<uchar>(255 * (k % 2)), static_cast<uchar>(50 * (k % 5)),
                              static_cast<uchar>(12 * k)),
                    5});
  writeImage(dir_.file("many.png"), pixelsImage(10, 10, many));
  cv::Mat page(12, 12, CV_8UC3, cv::Scalar(255, 255, 255));
  page(cv::Rect(4, 4, 4, 4)).setTo(cv::Scalar(0, 0, 255));
  writeImage(dir_.file("page.png"), page);
  const RunResult r = testing_support::runCommand(
      dir_.path(),
      {kRank, "--palette-of", "-f", "json", "flag.png", "sky \xff.png", "many.png", "page.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"path_hex\""), std::string::npos);
  EXPECT_NE(r.out.find("\"name\":\"red\"}],\"background\":{\"colour\":\"#ffffff\",\"percent\":"
                       "88.89}}"),
            std::string::npos)
      << r.out;
  std::string lines = r.out;
  const std::string good = R"({"path":"flag.png","palette":"ff0000:50;000080:50","colours":[)"
                           R"({"colour":"#ff0000","percent":50,"name":"red"},)"
                           R"({"colour":"#000080","percent":50,"name":"navy"}]})";
  const std::vector<std::pair<std::string, std::string>> breaks{
      {"\"name\":\"red\"", "\"name\":\"Red\""},
      {"\"percent\":50,\"name\":\"red\"", "\"percent\":0,\"name\":\"red\""},
      {"\"palette\":\"ff0000:50;000080:50\"", "\"palette\":\"red:50;navy:50\""},
      {"\"path\":\"flag.png\",", ""},
  };
  lines += good + "\n";
  for (const auto& [from, to] : breaks) {
    std::string line = good;
    const std::size_t at = line.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    lines += line.replace(at, from.size(), to) + "\n";
  }
  const std::vector<std::string> verdicts = validate(lines, HUELOOM_PALETTES_SCHEMA);
  if (skipped_) GTEST_SKIP() << HUELOOM_PYTHON3 << " has no jsonschema (python3-jsonschema)";
  ASSERT_EQ(verdicts.size(), 5 + breaks.size()) << lines;
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(verdicts[i], "ok") << i << "\n" << lines;
  for (std::size_t i = 0; i < breaks.size(); ++i)
    EXPECT_EQ(verdicts[5 + i].rfind("invalid: ", 0), 0u) << breaks[i].second;
}

TEST_F(JsonSchema, RefusesLinesThatBreakTheFormat) {
  const std::string good =
      R"({"query":1,"kind":"palette","source":"0000ff:40","results":[{"rank":1,)"
      R"("distance":135.91603,"path":"sea.jpg","colours":[["#90d0f0",37]],)"
      R"("flow":[{"from":"#1010f0","to":"#90d0f0","amount":37,"distance":230.75528}]}]})";
  const std::vector<std::pair<std::string, std::string>> breaks{
      {"\"rank\":1,", ""},           // a result without its rank
      {"\"rank\":1", "\"rank\":0"},  // ranks count from 1
      {"\"distance\":135.91603", "\"distance\":\"135.9\""},
      {"\"distance\":135.91603", "\"distance\":-1"},
      {"\"kind\":\"palette\"", "\"kind\":\"photo\""},
      {"[\"#90d0f0\",37]", "[\"#90D0F0\",37]"},  // colours are lower case
      {"[\"#90d0f0\",37]", "[\"#90d0f0\",0]"},   // only non-zero bins
      {"[\"#90d0f0\",37]", "[\"#90d0f0\",37,1]"},
      {"\"amount\":37", "\"amount\":0"},
      {"\"from\":\"#1010f0\"", "\"from\":\"others\""},  // "other" or a colour
      {"\"to\":\"#90d0f0\"", "\"to\":\"other\""},       // only a query has other colours
      {"\"path\":\"sea.jpg\"", "\"path\":\"sea.jpg\",\"path_hex\":\"7\""},
      {"\"source\":\"0000ff:40\"", "\"source\":\"0000ff:40\",\"note\":\"\""},
      // What was left out: a colour and a share of 0 to 98%, nothing else.
      {"\"path\":\"sea.jpg\"",
       "\"path\":\"sea.jpg\",\"background\":{\"colour\":\"#FFFFFF\",\"percent\":5}"},
      {"\"path\":\"sea.jpg\"",
       "\"path\":\"sea.jpg\",\"background\":{\"colour\":\"#ffffff\",\"percent\":0}"},
      {"\"path\":\"sea.jpg\"",
       "\"path\":\"sea.jpg\",\"background\":{\"colour\":\"#ffffff\",\"percent\":100}"},
      {"\"path\":\"sea.jpg\"", "\"path\":\"sea.jpg\",\"background\":{\"percent\":5}"},
      {"\"path\":\"sea.jpg\"", "\"path\":\"sea.jpg\",\"background\":null"},
  };
  std::string lines = good + "\n";
  for (const auto& [from, to] : breaks) {
    std::string line = good;
    const std::size_t at = line.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    lines += line.replace(at, from.size(), to) + "\n";
  }
  const std::vector<std::string> verdicts = validate(lines);
  if (skipped_) GTEST_SKIP() << HUELOOM_PYTHON3 << " has no jsonschema (python3-jsonschema)";
  ASSERT_EQ(verdicts.size(), breaks.size() + 1);
  EXPECT_EQ(verdicts[0], "ok");
  for (std::size_t i = 0; i < breaks.size(); ++i)
    EXPECT_EQ(verdicts[i + 1].rfind("invalid: ", 0), 0u) << breaks[i].second;
}

}  // namespace
