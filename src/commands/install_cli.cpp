#include "commands/install_cli.h"

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "text/join.h"
#include "text/path.h"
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

std::vector<std::string> pathDirectories(const Platform& platform) {
    std::vector<std::string> directories;
    const auto path = platform.environmentVariable("PATH");
    if (!path) return directories;
    for (const auto& entry : text::split(*path, ':'))
        directories.push_back(entry.empty() ? "." : text::withoutTrailingSlashes(entry));
    return directories;
}

std::optional<CommandOnPath> commandOnPath(const Platform& platform, const FileSystem& files) {
    for (const auto& directory : pathDirectories(platform)) {
        std::string link = linkPathIn(directory);
        if (auto target = files.resolveSymlinks(link)) return CommandOnPath{link, *target};
    }
    return std::nullopt;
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
    plan.onPath = commandOnPath(platform, files);
    plan.candidates = platform.installDirCandidates();
    for (const auto& directory : plan.candidates)
        if (files.isWritableDirectory(directory)) plan.writable.push_back(directory);
    return plan;
}

void run(const InstallCLI& command, Context& context) {
    FileSystem& files = context.files;
    const LinkPlan plan = linkPlan(context.platform, files);
    const std::string& exe = plan.executable;
    auto print = [&](const InstalledLink& made, const std::string& line) {
        if (command.json)
            printJSON(context, made);
        else
            context.io.out(line + "\n");
    };

    if (plan.installedAt) {
        print({*plan.installedAt, exe, false}, "Already installed at " + *plan.installedAt);
        return;
    }
    // Installed some other way (a package's /usr/bin/kestrova): a link would only be a second
    // name for it.
    if (plan.onPath && plan.onPath->target == exe) {
        print({plan.onPath->path, exe, false},
              "kestrova on PATH is already this program (" + plan.onPath->path + "); no link made");
        return;
    }
    if (exe.find(".app/") == std::string::npos)
        context.io.err("warning: installing from a non-bundle build (" + exe + ")\n");
    for (const auto& directory : plan.writable) {
        std::string link = linkPathIn(directory);
        if (files.itemExists(link)) {
            // A link is the tool's to replace (a stale one whose target is gone too); anything
            // else is the user's own, kept unless they say otherwise.
            if (!files.readSymlink(link) && !command.force)
                throw CLIError(link + " exists and is not a link; remove it or rerun with --force");
            if (!files.removeItem(link)) continue;
        }
        if (!files.createSymlink(link, exe)) continue;
        print({link, exe, true}, "Installed " + link + " -> " + exe);
        return;
    }
    throw CLIError(std::string("Could not write ") + kLinkByHand + ". Run:\n  " + plan.byHand());
}

void run(const UninstallCLI& command, Context& context) {
    FileSystem& files = context.files;
    std::vector<std::string> links = installedSymlinks(context.platform, files);
    RemovedLinks done;
    auto say = [&](const std::string& line) {
        if (!command.json) context.io.out(line + "\n");
    };
    if (links.empty()) say("No kestrova symlink installed");
    for (const auto& link : links) {
        std::optional<std::string> target = files.readSymlink(link);
        if (!target || text::lowercased(*target).find("kestrova") == std::string::npos) {
            context.io.err("skipping " + link + ": does not point at Kestrova\n");
            done.skipped.push_back(link);
            continue;
        }
        if (!files.removeItem(link))
            throw CLIError("Could not remove " + link + ". Run:\n  sudo rm " + link);
        say("Removed " + link);
        done.removed.push_back(link);
    }
    if (command.json) printJSON(context, done);
}

void addInstallCLICommands(cli::Command& root) {
    cli::addLeaf<InstallCLI>(
        root, {"install-cli", "Symlink this binary into /usr/local/bin/kestrova."}, run,
        [](cli::Command& command, InstallCLI& options) {
            command.flag("--force", options.force,
                         "Replace a file named kestrova there that is not a link.");
            command.flag("--json", options.json, "Print the link as JSON.");
        });
    cli::addLeaf<UninstallCLI>(
        root, {"uninstall-cli", "Remove the /usr/local/bin/kestrova symlink."}, run,
        [](cli::Command& command, UninstallCLI& options) {
            command.flag("--json", options.json, "Print the links removed and skipped as JSON.");
        });
}

}  // namespace kestrova
