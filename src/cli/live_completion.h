// The hidden entry point that the completion scripts call for the values only the running
// app knows: `kestrova __complete <set> [--socket <path>]` prints the model ids or preset
// names of one set, one a line. It stands outside the command tree, so help, the manual
// and the scripts' lists of subcommands never show it.
//
// A Tab must never put an error on the user's line, or keep the shell waiting: the app
// gets a short time-out, and whatever goes wrong (no app, a refusal, a reply that does not
// decode, words the entry point does not know) it prints nothing and exits 0.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "platform/context.h"

namespace kestrova::cli {

inline constexpr std::string_view kLiveCompletionCommand = "__complete";

// The word that names a set of the app's values to the entry point ("downloaded-models");
// nothing for what the shells complete by themselves (files, subcommands).
std::optional<std::string_view> liveSetWord(ValueCompletion completion);

// Runs the entry point when `args` (without the program name) start with its name, and
// returns its exit status; nullopt for every other command line.
std::optional<int> runLiveCompletion(const std::vector<std::string>& args, Context& context);

}  // namespace kestrova::cli
