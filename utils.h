// Text helpers of the query file parser, the ground distance of the ranking,
// and the invariant check used across the program.
#ifndef HUELOOM_UTILS_H_
#define HUELOOM_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "emd.h"

// Appends to v the pieces of s between occurrences of c. A text with k
// separators gives k + 1 pieces; empty pieces are kept, and an empty text
// gives one empty piece. Entries already in v stay in front.
void split(const std::string& s, char c, std::vector<std::string>& v);

// Reads hexadecimal text as strtol does in base 16: leading white space, an
// optional sign, an optional 0x/0X prefix, then hex digits up to the first
// other character. No digits read as 0; values beyond the signed 64-bit
// range saturate to its nearest end. Short texts follow the same rule
// ("ff" is 255, "" is 0).
int64_t hex2int(const std::string& hexStr);

// Reads decimal text as atoi does (white space, sign, digits up to the first
// other character; no digits read as 0), except that a value beyond the
// signed 32-bit range saturates to its nearest end instead of being
// undefined. Despite its name it reads decimal.
int myhex2int(const std::string& hexStr);

// Euclidean distance between two points, summed in integer arithmetic and
// rooted in double, then rounded to float. The ground distance of the EMD.
float dist(const feature_t& F1, const feature_t& F2);

// The text in double quotes with '"', '\' and control bytes escaped
// (\r, \n, \t, \xHH), so that a message shows trailing blanks, a carriage
// return or a NUL byte in a user's path or query item.
std::string quoted(const std::string& text);

// A packed colour 0xRRGGBB as "#rrggbb" (lower case); bits 24-31 are
// ignored. How colours are written for people and for scripts.
std::string hexColour(int rgb);

// Invariant checks stay on in every build type: a failure writes the
// condition text, the source file and the line to standard error and aborts.
[[noreturn]] void invariantFailed(const char* condition, const char* file,
                                  int line);
#define HUELOOM_CHECK(condition) \
  ((condition) ? (void)0 : invariantFailed(#condition, __FILE__, __LINE__))

#endif  // HUELOOM_UTILS_H_
