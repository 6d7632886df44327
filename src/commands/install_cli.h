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
    bool force = false;  // replace a file at the link's place that is not a link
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
