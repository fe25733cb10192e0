/*
 * Turns command-line faults into messages in the program's own words. One path matches a single
 * argument against the app's options and offers a close long name; one scans the raw argv,
 * tracking which arguments are values of the one before; one rewords a CLI11 parse error by
 * searching its text. All of them look options up in the app they are given, so the messages
 * follow its option table, and no state is kept between calls.
 */
#include "rank/option_mistakes.h"

#include <vector>

#include "common/suggestions.h"

namespace Hueloom {

namespace {

// The option of app whose name the message of a CLI11 error names: the
// longest name that stands in it as a whole word, or nullptr.
const CLI::Option* namedOption(const CLI::App& app, const std::string& message) {
  // Length decides, not table order: a later option replaces an earlier one only when its name is
  // longer.
  const CLI::Option* found = nullptr;
  std::size_t foundLength = 0;
  for (const CLI::Option* option : app.get_options()) {
    const std::string name = option->get_name();
    if (name.empty() || name.size() <= foundLength) continue;
    for (std::size_t at = message.find(name); at != std::string::npos;
         at = message.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      const bool startsWord = at == 0 || message[at - 1] == ' ';
      // Without this test --top would be found inside --top-k, where the character after it is
      // '-'.
      const bool endsWord = end == message.size() || message[end] == ':' || message[end] == ' ' ||
                            message[end] == ',';
      if (startsWord && endsWord) {
        found = option;
        foundLength = name.size();
        break;
      }
    }
  }
  return found;
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

std::string unknownOption(const CLI::App& app, const std::string& argument) {
  std::string name = argument;
  const std::size_t equals = name.find('=');
  // Only a two-dash argument loses its value: --pallete=red is cut at index 9 to --pallete, while
  // -z=1 stays whole.
  if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) name.resize(equals);
  std::vector<std::string> longNames;
  for (const CLI::Option* option : app.get_options())
    for (const std::string& l : option->get_lnames()) longNames.push_back("--" + l);
  std::string message;
  if (name.size() > 1 && name[0] == '-') {
    message = "unknown option " + name;
  } else {
    message = "unexpected argument " + name;
  }
  // A single dash before a long name ("-palette") is a slip too.
  const std::string asLong = name.compare(0, 2, "--") == 0 ? name : "-" + name;
  const std::string suggestion = didYouMean(closestWords(asLong, longNames), false);
  if (!suggestion.empty()) message += "; " + suggestion;
  return message;
}

namespace {

// The option of app whose short name is c, or null.
const CLI::Option* shortOption(const CLI::App& app, char c) {
  for (const CLI::Option* option : app.get_options())
    for (const std::string& name : option->get_snames())
      if (name.size() == 1 && name[0] == c) return option;
  return nullptr;
}

// The option of app whose long name is name, or null.
const CLI::Option* longOption(const CLI::App& app, const std::string& name) {
  for (const CLI::Option* option : app.get_options())
    for (const std::string& l : option->get_lnames())
      if (l == name) return option;
  return nullptr;
}

bool takesValue(const CLI::Option* option) {
  // A name not in the table (null) counts as taking no value, so the argument after it is still
  // checked.
  return option != nullptr && option->get_expected_max() != 0;
}

}  // namespace

std::string dashMistake(const CLI::App& app, int argc, const char* const* argv) {
  bool valueNext = false;  // the argument before takes this one as its value
  for (int k = 1; k < argc; ++k) {
    const std::string argument = argv[k];
    if (valueNext) {
      valueNext = false;
      continue;
    }
    if (argument == "--") break;
    if (argument.size() < 2 || argument[0] != '-') continue;
    if (argument[1] == '-') {
      // "--top 5": the next one is its value.
      valueNext = argument.find('=') == std::string::npos &&
                  takesValue(longOption(app, argument.substr(2)));
      continue;
    }
    const CLI::Option* option = shortOption(app, argument[1]);
    if (argument.size() == 2) {
      valueNext = takesValue(option);
      continue;
    }
    // Without '=', find gives npos, and npos - 1 still reaches past the end, so "-palette" gives
    // "palette". So does "-palette=red": '=' is at 8 and 7 characters are kept.
    const std::string name = argument.substr(1, argument.find('=') - 1);
    if (name.size() > 1 && longOption(app, name) != nullptr)
      return argument.substr(0, name.size() + 1) +
             ": a long option takes two dashes; did you mean --" + name + "?";
    // Index 2 exists, since two-character arguments were dealt with above. "-k5" passes both
    // tests: its value is attached, so valueNext stays false.
    if (argument[2] == '=' && option != nullptr) {
      const std::string shortName = argument.substr(0, 2);
      if (!takesValue(option)) return shortName + " takes no value";
      const std::string value = argument.substr(3);
      return argument + ": a short option's value follows it without '=': " + shortName + " " +
             value + ", " + shortName + value + " or " + option->get_name() + "=" + value;
    }
  }
  return std::string();
}

std::string optionMistake(const CLI::App& app, const CLI::ParseError& error) {
  const std::string what = error.what();
  const CLI::Option* option = namedOption(app, what);
  // These tests depend on CLI11's wording; an error phrased otherwise gets the general text at the
  // end.
  if (option != nullptr) {
    const std::string name = option->get_name();
    if (contains(what, " required ") && contains(what, " missing"))
      return name + " needs a value (" + option->get_type_name() + ")";
    // Tested before the type size, so that a repeated option of type size 0 is told of the repeat,
    // not of a value.
    if (contains(what, "At Most 1 required")) return name + " may be given once";
    if (option->get_type_size() == 0 || contains(what, "flag override"))
      return name + " takes no value";
  }
  std::string text = what;
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return "cannot read the command line: " + text;
}

}  // namespace Hueloom
