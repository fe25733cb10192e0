// Text helpers of the query file parser, and the ground distance of the
// ranking.
#ifndef HUELOOM_UTILS_H_
#define HUELOOM_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A point of the EMD solver, defined in emd.h. Only declared here: the
// solver uses this unit's invariant check, so including its header would
// make the two units depend on each other.
struct feature_t;

// Appends to v the pieces of s between occurrences of c. A text with k
// separators gives k + 1 pieces; empty pieces are kept, and an empty text
// gives one empty piece. Entries already in v stay in front.
void split(const std::string& s, char c, std::vector<std::string>& v);

// Reads hexadecimal text as strtol does in base 16: leading white space, an
// optional sign, an optional 0x/0X prefix, then hex digits up to the first
// other character. No digits read as 0; values beyond the signed 64-bit
// range saturate to its nearest end. Short texts follow the same rule
// ("ff" is 255, "" is 0). When end is not null it receives the number of
// characters read, up to the last digit (0 when there was no digit), as
// std::stoi reports it: the text from there on was not read.
int64_t hex2int(const std::string& hexStr, std::size_t* end = nullptr);

// Reads decimal text as atoi does (white space, sign, digits up to the first
// other character; no digits read as 0), except that a value beyond the
// signed 32-bit range saturates to its nearest end instead of being
// undefined. Despite its name it reads decimal. end as for hex2int.
int myhex2int(const std::string& hexStr, std::size_t* end = nullptr);

// Euclidean distance between two points, summed in integer arithmetic and
// rooted in double, then rounded to float. The ground distance of the EMD.
float dist(const feature_t& F1, const feature_t& F2);

#endif  // HUELOOM_UTILS_H_
