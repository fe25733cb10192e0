// The query line parsing of the driver.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver.h"

namespace {

using Palette = std::map<int, int>;

// Runs getPalette over a table of item lists and checks four things for each: the lines echoed to
// standard output, the returned map from colour to percent, the warnings reported, and that the
// items are left alone. A colour is read as hex and becomes a signed integer key, so "0000c0:60"
// is echoed as 192,60 and stored as {192, 60}. A doubtful field still yields a value along with
// its warning, while an item without exactly one colon yields a warning and no entry.
TEST(GetPalette, ParsesEchoesAndKeysByColour) {
  const struct {
    // Held as std::string so that an item can contain a NUL: the one built with an explicit length
    // of 5 keeps "ff", the NUL and ":1", where a plain literal would stop after "ff".
    std::vector<std::string> items;
    // One line per accepted item, in input order with repeats kept, so it can be longer than the
    // palette: "#000080:40", "navy:40" and "0x:5" give three lines for colour 0 but the single
    // entry {0, 5}.
    std::string echo;
    Palette palette;
    // Empty when nothing is to be reported, which also covers empty items: they are passed over
    // silently. Both ends of the percent range are valid, so 100 and 0 add nothing here and 101
    // does. Two faults in one field share a warning, joined by "; ", as for "150%".
    std::string warnings;
  } cases[] = {
      {{"0000ff:40", "0000c0:60"},
       "rgb,percent:255,40\nrgb,percent:192,60\n",
       {{192, 60}, {255, 40}},
       ""},
      {{"ff0000:10", "FF0000:30"},  // the later percent wins
       "rgb,percent:16711680,10\nrgb,percent:16711680,30\n",
       {{16711680, 30}},
       ""},
      {{"0x00FF00:5", "0X00ff00:6", "00Ff00:7"},
       "rgb,percent:65280,5\nrgb,percent:65280,6\nrgb,percent:65280,7\n",
       {{65280, 7}},
       ""},
      {{" ff :50%", "ee: 20\r", "dd:abc"},  // blanks and a CR are no matter
       "rgb,percent:255,50\nrgb,percent:238,20\nrgb,percent:221,0\n",
       {{221, 0}, {238, 20}, {255, 50}},
       "warning: query line 7: percent \"50%\" read as 50: \"%\" after the number is ignored\n"
       "warning: query line 7: percent \"abc\" read as 0: no decimal digits\n"},
      {{"ff:1", ":2", "zz:3"},  // short and empty colour fields
       "rgb,percent:255,1\nrgb,percent:0,2\nrgb,percent:0,3\n",
       {{0, 3}, {255, 1}},
       "warning: query line 7: colour \"\" read as 0 (000000): no hex digits\n"
       "warning: query line 7: colour \"zz\" read as 0 (000000): no hex digits\n"},
      {{"ffffffff:1", "1ffffff00:2", "-1:3"},  // low 32 bits, signed
       "rgb,percent:-1,1\nrgb,percent:-256,2\nrgb,percent:-1,3\n",
       {{-256, 2}, {-1, 3}},
       "warning: query line 7: colour \"ffffffff\" read as -1 (ffffffff): outside 000000 to ffffff\n"
       "warning: query line 7: colour \"1ffffff00\" read as -256 (ffffff00): outside 000000 to ffffff\n"
       "warning: query line 7: colour \"-1\" read as -1 (ffffffff): outside 000000 to ffffff\n"},
      {{"ff:99999999999", "ee:-99999999999"},
       "rgb,percent:255,2147483647\nrgb,percent:238,-2147483648\n",
       {{238, -2147483648}, {255, 2147483647}},
       "warning: query line 7: percent \"99999999999\" read as 2147483647: outside 0 to 100\n"
       "warning: query line 7: percent \"-99999999999\" read as -2147483648: outside 0 to 100\n"},
      {{"", "ff:1", ""}, "rgb,percent:255,1\n", {{255, 1}}, ""},
      {{"ff", "a:b:c", ":", "ff:2"},
       "rgb,percent:0,0\nrgb,percent:255,2\n",
       {{0, 0}, {255, 2}},
       "warning: query line 7: skipping item \"ff\", which is not colour:percent\n"
       "warning: query line 7: skipping item \"a:b:c\", which is not colour:percent\n"
       "warning: query line 7: colour \"\" read as 0 (000000): no hex digits\n"
       "warning: query line 7: percent \"\" read as 0: no decimal digits\n"},
      // Fields read other than written: one warning each, the value kept.
      {{"#000080:40", "navy:40", "beige:10", "12 34:5", "0x:5"},
       "rgb,percent:0,40\nrgb,percent:0,40\nrgb,percent:190,10\n"
       "rgb,percent:18,5\nrgb,percent:0,5\n",
       {{0, 5}, {18, 5}, {190, 10}},
       "warning: query line 7: colour \"#000080\" read as 0 (000000): #RRGGBB is the CSS form; this file's form is RRGGBB or 0xRRGGBB\n"
       "warning: query line 7: colour \"navy\" read as 0 (000000): no hex digits\n"
       "warning: query line 7: colour \"beige\" read as 190 (0000be): \"ige\" after the number is ignored\n"
       "warning: query line 7: colour \"12 34\" read as 18 (000012): \" 34\" after the number is ignored\n"
       "warning: query line 7: colour \"0x\" read as 0 (000000): \"x\" after the number is ignored\n"},
      {{"ff:150%", "ff:-5", "ff:101", "ff:100", "ff:0", "ff:+7", "ff: 7 \t\r"},
       "rgb,percent:255,150\nrgb,percent:255,-5\nrgb,percent:255,101\n"
       "rgb,percent:255,100\nrgb,percent:255,0\nrgb,percent:255,7\n"
       "rgb,percent:255,7\n",
       {{255, 7}},
       "warning: query line 7: percent \"150%\" read as 150: \"%\" after the number is ignored; outside 0 to 100\n"
       "warning: query line 7: percent \"-5\" read as -5: outside 0 to 100\n"
       "warning: query line 7: percent \"101\" read as 101: outside 0 to 100\n"},
      {{"-ff:1", "ff\xC2\xA0:1", std::string("ff\0:1", 5), "0xffffff:1", " +ff \r:1"},
       "rgb,percent:-255,1\nrgb,percent:255,1\nrgb,percent:255,1\n"
       "rgb,percent:16777215,1\nrgb,percent:255,1\n",
       {{-255, 1}, {255, 1}, {16777215, 1}},
       "warning: query line 7: colour \"-ff\" read as -255 (ffffff01): outside 000000 to ffffff\n"
       "warning: query line 7: colour \"ff\\u{00a0}\" read as 255 (0000ff): \"\\u{00a0}\" after the number is ignored\n"
       "warning: query line 7: colour \"ff\\x00\" read as 255 (0000ff): \"\\x00\" after the number is ignored\n"},
      {{"x\r"},
       "",
       {},
       "warning: query line 7: skipping item \"x\\r\", which is not colour:percent\n"},
  };
  for (const auto& c : cases) {
    // The cases share the same assertion lines, so a failure is told apart only by the items
    // printed here.
    SCOPED_TRACE(::testing::PrintToString(c.items));
    std::vector<std::string> items = c.items;
    // Made anew for each case, so that text() holds no warnings from the case before.
    Hueloom::RecordingReporter reported;
    testing::internal::CaptureStdout();
    const Palette palette = getPalette(items, 7, reported);
    // Fetching the text also ends the capture, so a failure message from this check or the ones
    // below reaches the real standard output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.echo);
    EXPECT_EQ(palette, c.palette);
    EXPECT_EQ(reported.text(), c.warnings);
    EXPECT_EQ(items, c.items);  // not changed
  }
}

}  // namespace
