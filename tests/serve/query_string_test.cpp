// A target's path stays as sent, and its parameters decode as a form's do;
// what cannot be decoded, or holds a NUL, is refused with the reason.
#include "serve/query_string.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Hueloom::parseTarget;
using Hueloom::Target;

TEST(QueryString, PathsStayAsSentAndParametersDecode) {
  struct Case {
    const char* target;
    const char* path;
    std::vector<std::pair<std::string, std::string>> parameters;
  };
  // In the query + is a space and %3A a colon, an empty piece between two & is skipped, a name
  // without = has an empty value, and a repeated name keeps each value in order. A semicolon does
  // not separate. In the path %2F stays encoded, so it cannot turn into a separator.
  const Case cases[] = {
      {"/", "/", {}},
      {"/api/search?p=red:40;blue&k=5", "/api/search", {{"p", "red:40;blue"}, {"k", "5"}}},
      {"/a?p=forest+green%3A60&&x=white", "/a", {{"p", "forest green:60"}, {"x", "white"}}},
      {"/a?flag&x=1&x=2", "/a", {{"flag", ""}, {"x", "1"}, {"x", "2"}}},
      {"/api/images/1%2F..%2Fetc", "/api/images/1%2F..%2Fetc", {}},
      {"/a?%C3%A9=%E2%82%AC", "/a", {{"\xc3\xa9", "\xe2\x82\xac"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Target t;
    std::string error;
    ASSERT_TRUE(parseTarget(c.target, &t, &error)) << error;
    EXPECT_EQ(t.path, c.path);
    EXPECT_EQ(t.parameters, c.parameters);
  }
}

TEST(QueryString, UndecodableTargetsAreRefusedWithTheReason) {
  std::string many = "/a?";
  // Counts up to and including kMaxParameters, which makes one parameter too many.
  for (int i = 0; i <= static_cast<int>(Hueloom::kMaxParameters); ++i) many += "k=1&";
  // Targets with a raw NUL are built with their length, 8 and 4, since a plain literal would end
  // at the NUL.
  const std::pair<std::string, const char*> cases[] = {
      {"/a?p=%", "'%' not followed"},
      {"/a?p=%4", "'%' not followed"},
      {"/a?p=%zz", "'%' not followed"},
      {"/a?p=red%00", "NUL"},
      {std::string("/a?p=r\0d", 8), "NUL"},
      {std::string("/a\0b", 4), "NUL"},
      {many, "more than"},
  };
  for (const auto& [target, why] : cases) {
    SCOPED_TRACE(target);
    Target t;
    std::string error;
    EXPECT_FALSE(parseTarget(target, &t, &error));
    EXPECT_NE(error.find(why), std::string::npos) << error;
  }
}

TEST(QueryString, EncodedTextReadsBack) {
  // Holds the characters that would break a query if left as they are: an unescaped & would end p
  // and make x a second parameter.
  const std::string text = "forest green:60;#fff&x=a b/\xc3\xa9";
  Target t;
  std::string error;
  ASSERT_TRUE(parseTarget("/?p=" + Hueloom::queryEncoded(text), &t, &error));
  EXPECT_EQ(*t.first("p"), text);
}

}  // namespace
