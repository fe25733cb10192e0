// The query line parsing of the driver.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver.h"

namespace {

using Palette = std::map<int, int>;

TEST(GetPalette, ParsesEchoesAndKeysByColour) {
  const struct {
    std::vector<std::string> items;
    std::string echo;
    Palette palette;
    std::string warnings;
  } cases[] = {
      {{"0000ff:40", "0000c0:60"},
       "rgb,percent:255,40\nrgb,percent:192,60\n",
       {{192, 60}, {255, 40}}, ""},
      {{"ff0000:10", "FF0000:30"},  // the later percent wins
       "rgb,percent:16711680,10\nrgb,percent:16711680,30\n",
       {{16711680, 30}}, ""},
      {{"0x00FF00:5", "0X00ff00:6", "00Ff00:7"},
       "rgb,percent:65280,5\nrgb,percent:65280,6\nrgb,percent:65280,7\n",
       {{65280, 7}}, ""},
      {{" ff :50%", "ee: 20\r", "dd:abc"},
       "rgb,percent:255,50\nrgb,percent:238,20\nrgb,percent:221,0\n",
       {{221, 0}, {238, 20}, {255, 50}}, ""},
      {{"ff:1", ":2", "zz:3"},  // short and empty colour fields
       "rgb,percent:255,1\nrgb,percent:0,2\nrgb,percent:0,3\n",
       {{0, 3}, {255, 1}}, ""},
      {{"ffffffff:1", "1ffffff00:2", "-1:3"},  // low 32 bits, signed
       "rgb,percent:-1,1\nrgb,percent:-256,2\nrgb,percent:-1,3\n",
       {{-256, 2}, {-1, 3}}, ""},
      {{"ff:99999999999", "ee:-99999999999"},
       "rgb,percent:255,2147483647\nrgb,percent:238,-2147483648\n",
       {{238, -2147483648}, {255, 2147483647}}, ""},
      {{"", "ff:1", ""}, "rgb,percent:255,1\n", {{255, 1}}, ""},
      {{"ff", "a:b:c", ":", "ff:2"},
       "rgb,percent:0,0\nrgb,percent:255,2\n",
       {{0, 0}, {255, 2}},
       "warning: query line 7: skipping item \"ff\", which is not colour:percent\n"
       "warning: query line 7: skipping item \"a:b:c\", which is not colour:percent\n"},
      {{"x\r"}, "", {},
       "warning: query line 7: skipping item \"x\\r\", which is not colour:percent\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> items = c.items;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Palette palette = getPalette(items, 7);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.echo);
    EXPECT_EQ(palette, c.palette);
    EXPECT_EQ(err, c.warnings);
    EXPECT_EQ(items, c.items);  // not changed
  }
}

}  // namespace
