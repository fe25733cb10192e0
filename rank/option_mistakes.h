// Messages for command lines that CLI11 cannot read, in the program's own
// words: what is wrong, with the option meant when one is close.
//
// The app is to be built with allow_extras(), so that an argument that
// is no option of it is left in remaining() for unknownOption to name,
// rather than ending the parse with CLI11's own text.
#ifndef HUELOOM_RANK_OPTION_MISTAKES_H_
#define HUELOOM_RANK_OPTION_MISTAKES_H_

#include <string>

#include <CLI/CLI.hpp>

namespace Hueloom {

// For an argument that names no option of app ("--pallete", "-z",
// "--pallete=red"): "unknown option --pallete; did you mean --palette?",
// the suggestion from app's long options (suggestions.h), each option
// name with its value cut off; no suggestion when none is close.
std::string unknownOption(const CLI::App& app, const std::string& argument);

// The first argument of argv[1, argc) that CLI11 would read as something
// else than its writer meant, before "--", in the program's words; "" for
// none:
//   a long name after one dash   "-palette: a long option takes two
//                                 dashes; did you mean --palette?" (CLI11
//                                 reads -p with the value "alette")
//   a short name, '=', a value   "-e takes no value" for a flag, and for
//                                 an option that takes one "-k=5: a short
//                                 option's value follows it without '=':
//                                 -k 5, -k5 or --top=5"
// The value of an option given apart ("-o -palette") is no option.
std::string dashMistake(const CLI::App& app, int argc, const char* const* argv);

// For a parse error of app:
//   an option without its value     "--top needs a value (N)"
//   an option given more often than it may be
//                                   "--list may be given once"
//   a value given to a flag         "--explain takes no value"
// and for any other, what CLI11 says less its capitals, after
// "cannot read the command line: " (a fault of the option table, never of
// a user's arguments, ends there).
std::string optionMistake(const CLI::App& app, const CLI::ParseError& error);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_OPTION_MISTAKES_H_
