#include "commands/install_cli.h"

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "text/unicode.h"

namespace kestrova {

namespace {

std::string linkPathIn(const std::string& directory) {
    return directory + "/kestrova";
}

}  // namespace

std::string currentExecutablePath(const Platform& platform, const FileSystem& files) {
    std::optional<std::string> executable = platform.executablePath();
    if (!executable) throw CLIError("Could not find the path of this executable");
    return files.resolveSymlinks(*executable).value_or(*executable);
}

std::vector<std::string> installedSymlinks(const Platform& platform, const FileSystem& files) {
    std::vector<std::string> links;
    for (const auto& directory : platform.installDirCandidates()) {
        std::string link = linkPathIn(directory);
        if (files.readSymlink(link)) links.push_back(link);
    }
    return links;
}

void run(const InstallCLI&, Context& context) {
    const Platform& platform = context.platform;
    FileSystem& files = context.files;
    const std::string exe = currentExecutablePath(platform, files);
    if (exe.find(".app/") == std::string::npos)
        context.io.err("warning: installing from a non-bundle build (" + exe + ")\n");

    for (const auto& link : installedSymlinks(platform, files)) {
        if (files.readSymlink(link) == exe) {
            context.io.out("Already installed at " + link + "\n");
            return;
        }
    }
    for (const auto& directory : platform.installDirCandidates()) {
        if (!files.isWritableDirectory(directory)) continue;
        std::string link = linkPathIn(directory);
        // A stale link whose target is gone is replaced too.
        if (files.itemExists(link) && !files.removeItem(link)) continue;
        if (!files.createSymlink(link, exe)) continue;
        context.io.out("Installed " + link + " -> " + exe + "\n");
        return;
    }
    throw CLIError("Could not write /usr/local/bin/kestrova. Run:\n  sudo ln -sfn \"" + exe +
                   "\" /usr/local/bin/kestrova");
}

void run(const UninstallCLI&, Context& context) {
    FileSystem& files = context.files;
    std::vector<std::string> links = installedSymlinks(context.platform, files);
    if (links.empty()) {
        context.io.out("No kestrova symlink installed\n");
        return;
    }
    for (const auto& link : links) {
        std::optional<std::string> target = files.readSymlink(link);
        if (!target || text::lowercased(*target).find("kestrova") == std::string::npos) {
            context.io.err("skipping " + link + ": does not point at Kestrova\n");
            continue;
        }
        if (!files.removeItem(link))
            throw CLIError("Could not remove " + link + ". Run:\n  sudo rm " + link);
        context.io.out("Removed " + link + "\n");
    }
}

void addInstallCLICommands(cli::Command& root) {
    cli::addLeaf<InstallCLI>(
        root, {"install-cli", "Symlink this binary into /usr/local/bin/kestrova."}, run);
    cli::addLeaf<UninstallCLI>(
        root, {"uninstall-cli", "Remove the /usr/local/bin/kestrova symlink."}, run);
}

}  // namespace kestrova
