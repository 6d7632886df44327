// `kestrova install-cli` and `kestrova uninstall-cli`: the command link `kestrova` in a
// directory on the user's PATH. They work on the file system only, never on the app.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "platform/context.h"

namespace kestrova {

// Neither takes options.
struct InstallCLI {};
struct UninstallCLI {};

// The running executable's absolute path with every link resolved.
std::string currentExecutablePath(const Platform& platform, const FileSystem& files);

// The command links that exist in the candidate directories, in candidate order,
// whatever they point at.
std::vector<std::string> installedSymlinks(const Platform& platform, const FileSystem& files);

void run(const InstallCLI& command, Context& context);
void run(const UninstallCLI& command, Context& context);

// Registers install-cli, then uninstall-cli.
void addInstallCLICommands(cli::Command& root);

}  // namespace kestrova
