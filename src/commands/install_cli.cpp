#include "commands/install_cli.h"

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "text/unicode.h"

namespace kestrova {

std::string linkPathIn(const std::string& directory) {
    return directory + "/kestrova";
}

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

std::string LinkPlan::byHand() const {
    return "sudo ln -sfn \"" + executable + "\" " + kLinkByHand;
}

LinkPlan linkPlan(const Platform& platform, const FileSystem& files) {
    LinkPlan plan;
    plan.executable = currentExecutablePath(platform, files);
    for (const auto& link : installedSymlinks(platform, files)) {
        if (files.readSymlink(link) == plan.executable) {
            plan.installedAt = link;
            break;
        }
    }
    plan.candidates = platform.installDirCandidates();
    for (const auto& directory : plan.candidates)
        if (files.isWritableDirectory(directory)) plan.writable.push_back(directory);
    return plan;
}

void run(const InstallCLI&, Context& context) {
    FileSystem& files = context.files;
    const LinkPlan plan = linkPlan(context.platform, files);
    const std::string& exe = plan.executable;
    if (exe.find(".app/") == std::string::npos)
        context.io.err("warning: installing from a non-bundle build (" + exe + ")\n");

    if (plan.installedAt) {
        context.io.out("Already installed at " + *plan.installedAt + "\n");
        return;
    }
    for (const auto& directory : plan.writable) {
        std::string link = linkPathIn(directory);
        // A stale link whose target is gone is replaced too.
        if (files.itemExists(link) && !files.removeItem(link)) continue;
        if (!files.createSymlink(link, exe)) continue;
        context.io.out("Installed " + link + " -> " + exe + "\n");
        return;
    }
    throw CLIError(std::string("Could not write ") + kLinkByHand + ". Run:\n  " + plan.byHand());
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
