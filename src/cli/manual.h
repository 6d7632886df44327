// The manual page kestrova(1), generated from the command tree: a section for every
// subcommand, the exit statuses and the files.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.h"

namespace kestrova::cli {

// The page in man(7) markup. `date` goes into the page header as given ("2026-12-20").
std::string manualPage(const Command& root, std::string_view version, std::string_view date);

// Text made safe for a roff text line: backslashes, leading dots and quotes, and
// characters outside ASCII are escaped; `code` spans are set in bold.
std::string roffText(std::string_view text);

}  // namespace kestrova::cli
