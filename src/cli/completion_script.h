// Shell completion scripts generated from the command tree, and the root option that
// prints them (`kestrova --generate-completion-script bash|zsh|fish`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace kestrova::cli {

enum class Shell { bash, zsh, fish };

std::optional<Shell> shellNamed(std::string_view name);

std::string completionScript(const Command& root, Shell shell);
std::string bashCompletionScript(const Command& root);
std::string zshCompletionScript(const Command& root);
std::string fishCompletionScript(const Command& root);

// Declares --generate-completion-script on the root, and the root's own work: the script
// when asked for one, else the root's help page.
void addCompletionScriptOption(Command& root);

namespace completion {

// Every command of the tree, the root first, each group before its subcommands.
std::vector<const Command*> allCommands(const Command& root);

// The options to offer on a command: its own, and for a group with a default subcommand
// also those of the default (a group hands options to it).
std::vector<const Parameter*> offeredOptions(const Command& command);

// The option names that take a value ("--socket").
std::vector<std::string> valuedNames(const Command& command);

// `word` in single quotes for sh-like shells (bash and zsh).
std::string singleQuoted(std::string_view word);

// The first line of a help text, for one-line descriptions.
std::string firstLine(std::string_view text);

// A script's text with its placeholders filled in: @ROOT@ the root's name, @LIVE@ the
// entry point that answers with the app's values, @SOCKET@ the option naming the socket.
std::string filledIn(std::string_view script, const Command& root);

}  // namespace completion

}  // namespace kestrova::cli
