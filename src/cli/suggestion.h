// "Did you mean ...?" for a mistyped subcommand or option name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace kestrova::cli {

// The candidate a typo most likely meant: the nearest by edit distance (a swap of two
// neighbouring letters counts as one edit), when at most a third of the typed letters
// (leading dashes aside) are wrong; otherwise the only candidate the word begins. Earlier
// candidates win ties. Nothing when no candidate is that close.
std::optional<std::string> nearestName(std::string_view typed,
                                       const std::vector<std::string>& candidates);

// "Unknown subcommand 'stauts'. Did you mean 'status'?" for a word `group` does not know.
std::string unknownSubcommand(const Command& group, std::string_view word);

// "'sjon' is not a format; use text or json. Did you mean 'json'?" for a value that is none
// of `choices`, which are called `noun`.
std::string unknownChoice(std::string_view value, const std::vector<std::string>& choices,
                          std::string_view noun);

// The first word of `words` (a command's own words, after its name) that has the form of
// an option but is none of the command's, as "Unknown option '--jsn'. Did you mean
// '--json'?"; nothing when every option word is known. Words after "--" are not options.
std::optional<std::string> unknownOption(const Command& command,
                                         const std::vector<std::string>& words);

}  // namespace kestrova::cli
