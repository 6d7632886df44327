/*
 * Puts the running program on the command line through a symlink, and takes such links away again.
 * Both commands look in the platform's candidate directories, in the order it gives them, for a
 * link named `kestrova`. Installing settles for one link and tries the next directory when one
 * can't be used; uninstalling goes through all the links it finds.
 */
#include "commands/app/install_cli.h"

#include "cli/cli_error.h"
#include "text/unicode.h"

namespace kestrova {

namespace {

std::string linkPathIn(const std::string& directory) {
    return directory + "/kestrova";
}

}  // namespace

std::string currentExecutablePath(const Platform& platform) {
    // Resolving matters because the program may itself have been started through an installed
    // link: the new link should name the real file, not another link. An unresolvable path is used
    // as it came.
    std::optional<std::string> executable = platform.executablePath();
    if (!executable) throw CLIError("Could not find the path of this executable");
    return platform.resolveSymlinks(*executable).value_or(*executable);
}

std::vector<std::string> installedSymlinks(const Platform& platform) {
    std::vector<std::string> links;
    for (const auto& directory : platform.installDirCandidates()) {
        std::string link = linkPathIn(directory);
        if (platform.readSymlink(link)) links.push_back(link);
    }
    return links;
}

void runInstallCLI(Context& context) {
    Platform& platform = context.platform;
    const std::string exe = currentExecutablePath(platform);
    if (exe.find(".app/") == std::string::npos)
        context.io.err("warning: installing from a non-bundle build (" + exe + ")\n");

    // All candidates are searched before anything is written, so a link to this program in a later
    // directory prevents a second one in an earlier directory.
    for (const auto& link : installedSymlinks(platform)) {
        if (platform.readSymlink(link) == exe) {
            context.io.out("Already installed at " + link + "\n");
            return;
        }
    }
    for (const auto& directory : platform.installDirCandidates()) {
        if (!platform.isWritableDirectory(directory)) continue;
        std::string link = linkPathIn(directory);
        // A stale link whose target is gone is replaced too.
        if (platform.itemExists(link) && !platform.removeItem(link)) continue;
        if (!platform.createSymlink(link, exe)) continue;
        context.io.out("Installed " + link + " -> " + exe + "\n");
        return;
    }
    throw CLIError("Could not write /usr/local/bin/kestrova. Run:\n  sudo ln -sfn \"" + exe +
                   "\" /usr/local/bin/kestrova");
}

void runUninstallCLI(Context& context) {
    Platform& platform = context.platform;
    std::vector<std::string> links = installedSymlinks(platform);
    if (links.empty()) {
        context.io.out("No kestrova symlink installed\n");
        return;
    }
    for (const auto& link : links) {
        std::optional<std::string> target = platform.readSymlink(link);
        // The test ignores case, so a target such as `/Applications/Kestrova.app/x` passes. Others
        // are skipped with a warning and stay in place.
        if (!target || text::lowercased(*target).find("kestrova") == std::string::npos) {
            context.io.err("skipping " + link + ": does not point at Kestrova\n");
            continue;
        }
        if (!platform.removeItem(link))
            throw CLIError("Could not remove " + link + ". Run:\n  sudo rm " + link);
        context.io.out("Removed " + link + "\n");
    }
}

void addInstallCLICommands(cli::Command& root) {
    root.subcommand("install-cli", "Symlink this binary into /usr/local/bin/kestrova.")
        .action(runInstallCLI);
    root.subcommand("uninstall-cli", "Remove the /usr/local/bin/kestrova symlink.")
        .action(runUninstallCLI);
}

}  // namespace kestrova
