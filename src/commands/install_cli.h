// `kestrova install-cli` and `kestrova uninstall-cli`: the command link `kestrova` in a
// directory on the user's PATH. They work on the file system only, never on the app.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "platform/context.h"

namespace kestrova {

struct InstallCLI {
    bool force =
        false;  // replace a file at the link's place that is not a link, or Homebrew's link
    bool json = false;
};
struct UninstallCLI {
    bool json = false;
};

// What install-cli --json prints: the link, what it points at, and whether this run made
// it (false when it was there already).
struct InstalledLink {
    std::string link;
    std::string target;
    bool created = false;
};
template <class F>
void describe(F& f, InstalledLink& r) {
    f("link", r.link);
    f("target", r.target);
    f("created", r.created);
}

// What uninstall-cli --json prints: the links removed, and those left alone because they
// point elsewhere.
struct RemovedLinks {
    std::vector<std::string> removed;
    std::vector<std::string> skipped;
};
template <class F>
void describe(F& f, RemovedLinks& r) {
    f("removed", r.removed);
    f("skipped", r.skipped);
}

// A link that Homebrew made and so is Homebrew's to change: one whose target, read from the
// link's own directory, lies in a keg ("<prefix>/Cellar/<formula>/<version>/...", as
// `brew link` makes it: "../Cellar/kestrova/0.2.0/bin/kestrova") or in a formula's opt
// directory ("<prefix>/opt/<formula>/..."). The target is read as a path, not followed.
struct HomebrewLink {
    std::string link;
    std::string formula;
    // What gives the place back: "brew unlink kestrova".
    std::string unlinkCommand() const { return "brew unlink " + formula; }
};
std::optional<HomebrewLink> homebrewLink(const std::string& link, const std::string& target);
// The same for the link at `link`, while what it points at is there (a link whose keg is
// gone is stale, and `brew unlink` could not remove it either).
std::optional<HomebrewLink> homebrewLinkAt(const FileSystem& files, const std::string& link);

// The formula whose keg or opt directory holds `path` (absolute), if any.
std::optional<std::string> homebrewFormulaAt(const std::string& path);

// The running executable's absolute path with every link resolved.
std::string currentExecutablePath(const Platform& platform, const FileSystem& files);

// The command links that exist in the candidate directories, in candidate order,
// whatever they point at.
std::vector<std::string> installedSymlinks(const Platform& platform, const FileSystem& files);

// The link in `directory`: "<directory>/kestrova".
std::string linkPathIn(const std::string& directory);

// The directories of PATH, in order, without trailing slashes; an empty entry is ".".
std::vector<std::string> pathDirectories(const Platform& platform);

// The `kestrova` a shell runs: the first on PATH, and what it is with every link resolved.
struct CommandOnPath {
    std::string path;
    std::string target;
};
std::optional<CommandOnPath> commandOnPath(const Platform& platform, const FileSystem& files);

// Where install-cli puts the command link, read from the file system without changing it.
// doctor reports the same plan.
struct LinkPlan {
    std::string executable;                  // this program, every link resolved
    std::optional<std::string> installedAt;  // a link already in place that points at it
    std::optional<CommandOnPath> onPath;     // the kestrova a shell runs, if any
    std::vector<std::string> candidates;     // the directories it may use, in order
    std::vector<std::string> writable;       // those it can write, in order
    // Homebrew's link in the first writable directory, which install-cli leaves there
    // unless forced.
    std::optional<HomebrewLink> homebrewFirst;
    // What to run when it can write none: the link where most shells look, made with sudo.
    std::string byHand() const;
};
LinkPlan linkPlan(const Platform& platform, const FileSystem& files);

// Where the link goes by hand when no candidate directory can be written.
inline constexpr const char* kLinkByHand = "/usr/local/bin/kestrova";

void run(const InstallCLI& command, Context& context);
void run(const UninstallCLI& command, Context& context);

// Registers install-cli, then uninstall-cli.
void addInstallCLICommands(cli::Command& root);

}  // namespace kestrova
