#include "commands/install_cli.h"

#include <filesystem>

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

std::optional<std::string> homebrewFormulaAt(const std::string& path) {
    std::vector<std::string> parts;
    for (const auto& part : std::filesystem::path(path).lexically_normal())
        if (part != "/") parts.push_back(part.string());
    // <prefix>/Cellar/<formula>/<version>/<file>, else <prefix>/opt/<formula>/<file>, the
    // last opt (the prefix may be /opt/homebrew); the first part is the prefix's own, so a
    // Cellar or opt at the root is not Homebrew's.
    for (std::size_t i = 1; i + 3 < parts.size(); ++i)
        if (parts[i] == "Cellar") return parts[i + 1];
    for (std::size_t i = parts.size(); i-- > 1;)
        if (parts[i] == "opt" && i + 2 < parts.size()) return parts[i + 1];
    return std::nullopt;
}

std::optional<HomebrewLink> homebrewLink(const std::string& link, const std::string& target) {
    const std::filesystem::path from(text::directoryOf(link));
    const std::string resolved = (from / target).string();  // an absolute target replaces it
    if (auto formula = homebrewFormulaAt(resolved)) return HomebrewLink{link, *formula};
    return std::nullopt;
}

std::optional<HomebrewLink> homebrewLinkAt(const FileSystem& files, const std::string& link) {
    const auto target = files.readSymlink(link);
    if (!target || !files.resolveSymlinks(link)) return std::nullopt;
    return homebrewLink(link, *target);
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
    if (!plan.writable.empty())
        plan.homebrewFirst = homebrewLinkAt(files, linkPathIn(plan.writable.front()));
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
        // Homebrew's link is Homebrew's to change; as with a file of the user's, nothing is
        // linked further down PATH either, where the link would shadow it.
        if (const auto brewed = homebrewLinkAt(files, link); brewed && !command.force)
            throw CLIError(link + " is installed by Homebrew; run: " + brewed->unlinkCommand() +
                           ", or rerun with --force");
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
        // A keg's path names Kestrova too, but the link is Homebrew's to remove.
        if (const auto brewed = homebrewLinkAt(files, link)) {
            context.io.err("skipping " + link +
                           ": installed by Homebrew; run: " + brewed->unlinkCommand() + "\n");
            done.skipped.push_back(link);
            continue;
        }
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
        root,
        {"install-cli", "Symlink this binary into /usr/local/bin or /opt/homebrew/bin.",
         "Links this program as `kestrova` in the first of /usr/local/bin and /opt/homebrew/bin "
         "(on Linux, /usr/local/bin and ~/.local/bin) that it can write, replacing a link "
         "there. A file there that is not a link, or Homebrew's link to its own kestrova, is "
         "left as it is unless `--force` is given. When the `kestrova` on PATH already is this "
         "program, no link is made."},
        run, [](cli::Command& command, InstallCLI& options) {
            command.flag("--force", options.force,
                         "Replace a file named kestrova there that is not a link, or Homebrew's "
                         "link.");
            command.flag("--json", options.json, "Print the link as JSON.");
        });
    cli::addLeaf<UninstallCLI>(
        root,
        {"uninstall-cli", "Remove the symlinks that install-cli makes.",
         "Removes the links named `kestrova` in /usr/local/bin and /opt/homebrew/bin (on Linux, "
         "/usr/local/bin and ~/.local/bin) that point at Kestrova, and leaves the others. "
         "Homebrew's link is Homebrew's to remove: `brew unlink kestrova`."},
        run, [](cli::Command& command, UninstallCLI& options) {
            command.flag("--json", options.json, "Print the links removed and skipped as JSON.");
        });
}

}  // namespace kestrova
