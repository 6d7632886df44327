#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "commands/install_cli.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::TestContext;

// A tool inside a bundle, reached through a link as a command link would reach it; the
// two candidate directories exist.
struct Install {
    TestContext t;
    std::string first, second;  // the candidate directories
    std::string exe;            // the tool's real path

    explicit Install(const std::string& toolDirectory = "Kestrova.app/Contents/MacOS") {
        first = t.platform.candidates[0];
        second = t.platform.candidates[1];
        fs::create_directories(first);
        fs::create_directories(second);
        fs::create_directories(t.root.file(toolDirectory));
        exe = fs::canonical(t.root.path()).string() + "/" + toolDirectory + "/kestrova";
        std::ofstream(exe) << "tool";
        fs::create_directories(t.root.file("bin"));
        fs::create_symlink(exe, t.root.file("bin/kestrova"));
        t.platform.executable = t.root.file("bin/kestrova");
    }
    std::string target(const std::string& link) const { return fs::read_symlink(link).string(); }
};

// A path as the JSON printer writes it: each slash escaped.
std::string escapedPath(std::string path) {
    for (std::size_t i = path.find('/'); i != std::string::npos; i = path.find('/', i + 2))
        path.insert(i, "\\");
    return path;
}

// A Homebrew prefix inside the temporary tree as `brew install kestrova` leaves it: the keg,
// and the relative link that `brew link` makes in the prefix's bin. Returns the link.
std::string brewInstall(const std::string& prefix) {
    fs::create_directories(prefix + "/Cellar/kestrova/0.2.0/bin");
    std::ofstream(prefix + "/Cellar/kestrova/0.2.0/bin/kestrova") << "brewed";
    fs::create_directories(prefix + "/bin");
    fs::create_symlink("../Cellar/kestrova/0.2.0/bin/kestrova", prefix + "/bin/kestrova");
    return prefix + "/bin/kestrova";
}

TEST(HomebrewLink, IsALinkIntoAKegOrAnOptDirectoryReadFromTheLinksDirectory) {
    const std::string link = "/usr/local/bin/kestrova";
    struct Row {
        std::string link, target;
        std::optional<std::string> formula;
    } rows[] = {
        // As `brew link` makes them on Intel, Apple silicon and Linux.
        {link, "../Cellar/kestrova/0.2.0/bin/kestrova", "kestrova"},
        {"/opt/homebrew/bin/kestrova", "../Cellar/kestrova/0.2.0/bin/kestrova", "kestrova"},
        {"/home/linuxbrew/.linuxbrew/bin/kestrova", "../Cellar/kestrova/0.2.0/bin/kestrova",
         "kestrova"},
        // Made by hand into a keg or a formula's opt directory, of whatever name.
        {link, "/usr/local/Cellar/kestrova-beta/0.3.0/bin/kestrova", "kestrova-beta"},
        {link, "/opt/homebrew/opt/kestrova/bin/kestrova", "kestrova"},
        {link, "./../opt/kestrova/bin/kestrova", "kestrova"},
        // Homebrew's own prefix in /opt is no formula's.
        {"/opt/homebrew/bin/kestrova", "../opt/kestrova/bin/kestrova", "kestrova"},
        {"/srv/opt/homebrew/bin/kestrova", "../Cellar/kestrova/0.2.0/bin/kestrova", "kestrova"},
        // Not Homebrew's.
        {link, "/Applications/Kestrova.app/Contents/MacOS/kestrova", std::nullopt},
        {link, "/opt/kestrova/bin/kestrova", std::nullopt},  // a tree of its own in /opt
        {link, "../Cellar/kestrova", std::nullopt},          // no keg below the formula
        {link, "../Cellar/../lib/kestrova/0.2.0/bin/kestrova", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto found = homebrewLink(row.link, row.target);
        ASSERT_EQ(found.has_value(), row.formula.has_value()) << row.link << " -> " << row.target;
        if (!found) continue;
        EXPECT_EQ(found->link, row.link);
        EXPECT_EQ(found->formula, *row.formula) << row.target;
        EXPECT_EQ(found->unlinkCommand(), "brew unlink " + *row.formula);
    }
}

TEST(InstalledSymlinks, ListsLinksOnlyWhateverTheyPointAt) {
    Install in;
    EXPECT_TRUE(installedSymlinks(in.t.platform, in.t.files).empty());
    std::ofstream(in.first + "/kestrova") << "a regular file";
    fs::create_symlink("/nowhere/at/all", in.second + "/kestrova");
    EXPECT_EQ(installedSymlinks(in.t.platform, in.t.files),
              std::vector<std::string>{in.second + "/kestrova"});
    EXPECT_EQ(currentExecutablePath(in.t.platform, in.t.files), in.exe);
}

TEST(InstallCLI, LinksIntoTheFirstWritableDirectory) {
    Install in;
    auto result = in.t.run({"install-cli"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Installed " + in.first + "/kestrova -> " + in.exe + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(in.target(in.first + "/kestrova"), in.exe);
    EXPECT_FALSE(fs::exists(fs::symlink_status(in.second + "/kestrova")));

    auto again = in.t.run({"install-cli"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "Already installed at " + in.first + "/kestrova\n");
}

TEST(InstallCLI, AnExistingLinkInTheSecondDirectoryCounts) {
    Install in;
    fs::create_symlink(in.exe, in.second + "/kestrova");
    auto result = in.t.run({"install-cli"});
    EXPECT_EQ(result.out, "Already installed at " + in.second + "/kestrova\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(in.first + "/kestrova")));
}

TEST(InstallCLI, ReplacesWhatIsThere) {
    struct Row {
        const char* name;
        std::function<void(const std::string& link)> prepare;
    } rows[] = {
        {"a link to another copy",
         [](const std::string& link) {
             fs::create_symlink("/Applications/Old Kestrova.app/Contents/MacOS/kestrova", link);
         }},
        {"a link whose target is gone",
         [](const std::string& link) { fs::create_symlink("/nowhere/kestrova", link); }},
        // Stale: `brew unlink` could not remove it either.
        {"Homebrew's link whose keg is gone",
         [](const std::string& link) {
             fs::create_symlink("../Cellar/kestrova/0.1.0/bin/kestrova", link);
         }},
    };
    for (const auto& row : rows) {
        Install in;
        row.prepare(in.first + "/kestrova");
        auto result = in.t.run({"install-cli"});
        EXPECT_EQ(result.status, 0) << row.name;
        EXPECT_EQ(result.out, "Installed " + in.first + "/kestrova -> " + in.exe + "\n")
            << row.name;
        EXPECT_EQ(in.target(in.first + "/kestrova"), in.exe) << row.name;
    }
}

TEST(InstallCLI, FallsBackToTheNextDirectory) {
    struct Row {
        const char* name;
        std::function<void(Install&)> spoil;
    } rows[] = {
        {"first does not exist", [](Install& in) { fs::remove(in.first); }},
        {"first is under a regular file",
         [](Install& in) {
             std::ofstream(in.t.root.file("a-file")) << "x";
             in.t.platform.candidates[0] = in.t.root.file("a-file/bin");
             in.first = in.t.platform.candidates[0];
         }},
        {"the old link cannot be removed",
         [](Install& in) {
             fs::create_symlink("/elsewhere/kestrova", in.first + "/kestrova");
             in.t.files.refuseRemoval.insert(in.first + "/kestrova");
         }},
    };
    for (const auto& row : rows) {
        Install in;
        row.spoil(in);
        auto result = in.t.run({"install-cli"});
        EXPECT_EQ(result.status, 0) << row.name << result.err;
        EXPECT_EQ(result.out, "Installed " + in.second + "/kestrova -> " + in.exe + "\n")
            << row.name;
        EXPECT_EQ(in.target(in.second + "/kestrova"), in.exe) << row.name;
    }
}

TEST(InstallCLI, NoUsableDirectorySuggestsSudo) {
    Install in;
    fs::remove(in.first);
    fs::remove(in.second);
    auto result = in.t.run({"install-cli"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "error: Could not write /usr/local/bin/kestrova. Run:\n  sudo ln -sfn \"" + in.exe +
                  "\" /usr/local/bin/kestrova\n");
}

// Installed by a package, say: the kestrova a shell runs already is this program, so a link
// would only add a second name for it.
TEST(InstallCLI, NoLinkWhenKestrovaOnPathIsAlreadyThisProgram) {
    Install in("usr/bin");
    const std::string onPath = fs::canonical(in.t.root.path()).string() + "/usr/bin";
    struct Row {
        std::string path;  // PATH
        bool linked;
    } rows[] = {
        {in.t.root.file("elsewhere") + ":" + onPath + "/", false},
        // Through the link in bin/, which resolves to the same program.
        {in.t.root.file("bin"), false},
        // The first kestrova on PATH is another program: this one is linked.
        {in.t.root.file("other") + ":" + onPath, true},
    };
    fs::create_directories(in.t.root.file("other"));
    std::ofstream(in.t.root.file("other/kestrova")) << "another";
    for (const auto& row : rows) {
        in.t.platform.environment["PATH"] = row.path;
        for (bool json : {false, true}) {
            std::vector<std::string> args{"install-cli"};
            if (json) args.push_back("--json");
            auto result = in.t.run(args);
            EXPECT_EQ(result.status, 0) << row.path << result.err;
            const bool made = fs::exists(fs::symlink_status(in.first + "/kestrova"));
            EXPECT_EQ(made, row.linked) << row.path;
            if (row.linked) {
                fs::remove(in.first + "/kestrova");
                continue;
            }
            const std::string shown = row.path == in.t.root.file("bin")
                                          ? in.t.root.file("bin") + "/kestrova"
                                          : onPath + "/kestrova";
            EXPECT_EQ(result.err, "") << "nothing installed, so no warning";
            EXPECT_EQ(
                result.out,
                json ? "{\n  \"created\" : false,\n  \"link\" : \"" + escapedPath(shown) +
                           "\",\n  \"target\" : \"" + escapedPath(in.exe) + "\"\n}\n"
                     : "kestrova on PATH is already this program (" + shown + "); no link made\n")
                << row.path;
        }
    }
}

TEST(InstallCLI, ADevelopmentBuildWarnsAndInstalls) {
    Install in("build");
    auto result = in.t.run({"install-cli"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "warning: installing from a non-bundle build (" + in.exe + ")\n");
    EXPECT_EQ(result.out, "Installed " + in.first + "/kestrova -> " + in.exe + "\n");
}

TEST(InstallCLI, AFileThatIsNotALinkIsReplacedOnlyWithForce) {
    Install in;
    const std::string link = in.first + "/kestrova";
    std::ofstream(link) << "the user's own script";
    auto refused = in.t.run({"install-cli"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "error: " + link + " exists and is not a link; remove it or rerun with --force\n");
    // Nothing is made elsewhere either: the file would shadow a link further down PATH.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    std::ifstream kept(link);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own script");
    EXPECT_FALSE(fs::exists(fs::symlink_status(in.second + "/kestrova")));

    auto forced = in.t.run({"install-cli", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out, "Installed " + link + " -> " + in.exe + "\n");
    EXPECT_EQ(in.target(link), in.exe);
}

// Homebrew's link is Homebrew's: install-cli leaves it, says whose it is and how to free
// the place, and links nothing further down; --force takes the place anyway.
TEST(InstallCLI, LeavesHomebrewsLinkUnlessForced) {
    struct Row {
        const char* name;
        std::size_t candidate;  // the one Homebrew's prefix bin is
    } rows[] = {
        {"Intel: Homebrew in /usr/local", 0},
        {"Apple silicon: /usr/local/bin not there, Homebrew in /opt/homebrew", 1},
    };
    for (const auto& row : rows) {
        Install in;
        const std::string prefix =
            in.t.root.file(row.candidate == 0 ? "usr/local" : "opt/homebrew");
        fs::remove(row.candidate == 0 ? in.second : in.first);
        in.t.platform.candidates[row.candidate] = prefix + "/bin";
        const std::string link = brewInstall(prefix);

        auto left = in.t.run({"install-cli"});
        EXPECT_EQ(left.status, 1) << row.name;
        EXPECT_EQ(left.out, "") << row.name;
        EXPECT_EQ(left.err, "error: " + link +
                                " is installed by Homebrew; run: brew unlink kestrova, or rerun "
                                "with --force\n")
            << row.name;
        EXPECT_EQ(in.target(link), "../Cellar/kestrova/0.2.0/bin/kestrova") << row.name;
        for (const auto& candidate : in.t.platform.candidates) {
            if (candidate + "/kestrova" == link) continue;
            EXPECT_FALSE(fs::exists(fs::symlink_status(candidate + "/kestrova"))) << row.name;
        }

        auto forced = in.t.run({"install-cli", "--force"});
        EXPECT_EQ(forced.status, 0) << row.name << forced.err;
        EXPECT_EQ(forced.out, "Installed " + link + " -> " + in.exe + "\n") << row.name;
        EXPECT_EQ(in.target(link), in.exe) << row.name;
    }
}

TEST(InstallCLI, JSONSaysWhatWasLinkedOrRemoved) {
    Install in;
    auto json = [](const std::string& link, const std::string& exe, bool created) {
        return "{\n  \"created\" : " + std::string(created ? "true" : "false") +
               ",\n  \"link\" : \"" + link + "\",\n  \"target\" : \"" + exe + "\"\n}\n";
    };
    auto escaped = escapedPath;
    const std::string link = in.first + "/kestrova";
    auto made = in.t.run({"install-cli", "--json"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, json(escaped(link), escaped(in.exe), true));
    auto again = in.t.run({"install-cli", "--json"});
    EXPECT_EQ(again.out, json(escaped(link), escaped(in.exe), false));

    fs::create_symlink("/usr/bin/true", in.second + "/kestrova");
    auto removed = in.t.run({"uninstall-cli", "--json"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "{\n  \"removed\" : [\n    \"" + escaped(link) +
                               "\"\n  ],\n  \"skipped\" : [\n    \"" +
                               escaped(in.second + "/kestrova") + "\"\n  ]\n}\n");
    EXPECT_EQ(removed.err, "skipping " + in.second + "/kestrova: does not point at Kestrova\n");
}

TEST(InstallCLI, TakesNoOptionsOfTheApp) {
    Install in;
    EXPECT_EQ(in.t.run({"install-cli", "--socket", "x"}).status, 64);
    EXPECT_EQ(in.t.run({"uninstall-cli", "--force"}).status, 64);
    EXPECT_FALSE(fs::exists(fs::symlink_status(in.first + "/kestrova")));
}

TEST(UninstallCLI, RemovesLinksToKestrovaInAnyCase) {
    Install in;
    fs::create_symlink(in.exe, in.first + "/kestrova");
    fs::create_symlink("/Applications/KESTROVA.app/Contents/MacOS/tool", in.second + "/kestrova");
    auto result = in.t.run({"uninstall-cli"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "Removed " + in.first + "/kestrova\nRemoved " + in.second + "/kestrova\n");
    EXPECT_TRUE(installedSymlinks(in.t.platform, in.t.files).empty());

    auto none = in.t.run({"uninstall-cli"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "No kestrova symlink installed\n");
}

TEST(UninstallCLI, LeavesForeignLinksAndFilesAlone) {
    Install in;
    std::ofstream(in.first + "/kestrova") << "someone else's program";
    fs::create_symlink("/usr/bin/true", in.second + "/kestrova");
    auto result = in.t.run({"uninstall-cli"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "skipping " + in.second + "/kestrova: does not point at Kestrova\n");
    EXPECT_TRUE(fs::is_regular_file(in.first + "/kestrova"));
    EXPECT_TRUE(fs::is_symlink(in.second + "/kestrova"));
}

TEST(UninstallCLI, SkipsHomebrewsLinkNamingHomebrew) {
    Install in;
    const std::string prefix = in.t.root.file("usr/local");
    in.t.platform.candidates[0] = prefix + "/bin";
    const std::string brewed = brewInstall(prefix);
    fs::create_symlink(in.exe, in.second + "/kestrova");
    for (bool json : {false, true}) {
        if (json) fs::create_symlink(in.exe, in.second + "/kestrova");
        std::vector<std::string> args{"uninstall-cli"};
        if (json) args.push_back("--json");
        auto result = in.t.run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err,
                  "skipping " + brewed + ": installed by Homebrew; run: brew unlink kestrova\n");
        EXPECT_EQ(result.out, json ? "{\n  \"removed\" : [\n    \"" +
                                         escapedPath(in.second + "/kestrova") +
                                         "\"\n  ],\n  \"skipped\" : [\n    \"" +
                                         escapedPath(brewed) + "\"\n  ]\n}\n"
                                   : "Removed " + in.second + "/kestrova\n");
        EXPECT_EQ(in.target(brewed), "../Cellar/kestrova/0.2.0/bin/kestrova");
        EXPECT_FALSE(fs::exists(fs::symlink_status(in.second + "/kestrova")));
    }
}

TEST(UninstallCLI, ARefusedRemovalStopsWithSudoHint) {
    Install in;
    fs::create_symlink(in.exe, in.first + "/kestrova");
    fs::create_symlink(in.exe, in.second + "/kestrova");
    in.t.files.refuseRemoval.insert(in.first + "/kestrova");
    auto result = in.t.run({"uninstall-cli"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: Could not remove " + in.first + "/kestrova. Run:\n  sudo rm " +
                              in.first + "/kestrova\n");
    EXPECT_TRUE(fs::is_symlink(in.second + "/kestrova"));  // links after it are left
}

}  // namespace
}  // namespace kestrova
