// `cmake --install` into a temporary prefix: every file in its place, and found there by
// man and by each shell as a new user's setup would find it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/completion_script.h"
#include "cli/version.h"
#include "commands/commands.h"
#include "support/shell_completion.h"
#include "support/temp_dir.h"

namespace kestrova::testing {
namespace {

std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        prefix = scene.dir.file("prefix");
        auto result =
            runProcess(KESTROVA_CMAKE, {"--install", KESTROVA_BUILD_DIR, "--prefix", prefix});
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        for (const char* program : {"bash", "zsh", "fish", "man", "groff", "mandoc"})
            ASSERT_NE(programOnPath(program), "") << program << " is missing: run scripts/setup";
    }
    ShellScene scene;
    std::string prefix;
};

TEST_F(Install, PutsTheBinaryManualAndCompletionsWhereTheyAreLookedFor) {
    const std::string tool = prefix + "/bin/kestrova";
    struct stat info {};
    ASSERT_EQ(::stat(tool.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_EQ(runProcess(tool, {"--version"}).out, "0.2.0\n");

    // Each installed script is the one the installed tool prints.
    struct Script {
        const char* shell;
        std::string path;
    } scripts[] = {
        {"bash", prefix + "/share/bash-completion/completions/kestrova"},
        {"zsh", prefix + "/share/zsh/site-functions/_kestrova"},
        {"fish", prefix + "/share/fish/vendor_completions.d/kestrova.fish"},
    };
    for (const auto& script : scripts) {
        auto printed = runProcess(tool, {"--generate-completion-script", script.shell});
        EXPECT_EQ(printed.status, 0);
        EXPECT_EQ(contentsOf(script.path), printed.out) << script.path;
    }

    // Stripped: an installed tool carries no symbols.
    auto kind = runProcess(programOnPath("file"), {"-b", tool});
    EXPECT_NE(kind.out.find(", stripped"), std::string::npos) << kind.out;

    // The changelog's newest entry is this version's.
    std::string changelog = contentsOf(prefix + "/share/doc/kestrova/changelog");
    EXPECT_EQ(changelog.substr(0, changelog.find('\n')),
              "kestrova (" + std::string(kVersion) + ") unstable; urgency=medium");
    EXPECT_TRUE(std::filesystem::exists(prefix + "/share/doc/kestrova/copyright"));

    const std::string page = prefix + "/share/man/man1/kestrova.1";
    ASSERT_TRUE(std::filesystem::exists(page));
    auto lint = runProcess(programOnPath("groff"), {"-man", "-ww", "-z", page});
    EXPECT_EQ(lint.status, 0);
    EXPECT_EQ(lint.err, "") << "groff warns about the page";
    // mandoc is stricter about structure (a paragraph macro that starts nothing, say).
    auto strict = runProcess(programOnPath("mandoc"), {"-T", "lint", "-W", "warning", page});
    EXPECT_EQ(strict.status, 0) << strict.out << strict.err;
    EXPECT_EQ(strict.out + strict.err, "") << "mandoc warns about the page";
}

TEST_F(Install, ManAndEveryShellFindWhatWasInstalled) {
    auto root = makeRootCommand();
    std::vector<std::string> subcommands;
    for (const auto& sub : root->subcommands()) subcommands.push_back(sub->name());
    std::sort(subcommands.begin(), subcommands.end());

    scene.environment = {"MANPATH=" + prefix + "/share/man", "MANWIDTH=100",
                         "MAN_KEEP_FORMATTING=", "XDG_DATA_DIRS=" + prefix + "/share",
                         "PATH=" + prefix + "/bin:" + std::getenv("PATH")};
    auto shown = runProcess(programOnPath("man"), {"kestrova"}, {}, scene.env());
    EXPECT_EQ(shown.status, 0) << shown.err;
    for (const cli::Command* command : cli::completion::allCommands(*root))
        EXPECT_NE(shown.out.find(command->path()), std::string::npos) << command->path();
    for (const char* heading : {"NAME", "SYNOPSIS", "COMMANDS", "EXIT STATUS", "FILES"})
        EXPECT_NE(shown.out.find(heading), std::string::npos) << heading;

    // Nothing is sourced: bash-completion and fish look under XDG_DATA_DIRS, and zsh is
    // given the directory on its fpath.
    EXPECT_EQ(bashOffers(scene, "", "kestrova "), subcommands);
    EXPECT_EQ(fishOffers(scene, "", "kestrova "), subcommands);
    EXPECT_EQ(zshOffers(scene, prefix + "/share/zsh/site-functions", "kestrova "), subcommands);
    EXPECT_EQ(bashOffers(scene, "", "kestrova status --so"), std::vector<std::string>{"--socket"});
}

TEST(Packages, TheTarballAndTheDebHoldTheInstalledLayout) {
    if (!kOnLinux) GTEST_SKIP() << "checks the Linux tarball and the .deb";
    TempDir out;
    auto packed = runProcess(
        KESTROVA_CPACK,
        {"--config", std::string(KESTROVA_BUILD_DIR) + "/CPackConfig.cmake", "-B", out.path()});
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;

    const std::vector<std::string> layout = {"bin/kestrova", "share/man/man1/kestrova.1",
                                             "share/bash-completion/completions/kestrova",
                                             "share/fish/vendor_completions.d/kestrova.fish"};
    auto tar =
        runProcess(programOnPath("tar"),
                   {"-tzf", out.file("kestrova-" + std::string(kVersion) + "-Linux.tar.gz")});
    ASSERT_EQ(tar.status, 0) << tar.err;
    for (const auto& file : layout)
        EXPECT_NE(tar.out.find("kestrova-" + std::string(kVersion) + "-Linux/" + file + "\n"),
                  std::string::npos)
            << file;
    EXPECT_NE(tar.out.find("kestrova-" + std::string(kVersion) +
                           "-Linux/share/zsh/site-functions/_kestrova\n"),
              std::string::npos);

    // The .deb installs under /usr, with the zsh script where Debian's zsh reads it, the
    // manual page and changelog compressed as Debian wants them, and the tool it holds
    // runs.
    std::string deb;  // named for the machine's architecture
    for (const auto& entry : std::filesystem::directory_iterator(out.path()))
        if (entry.path().extension() == ".deb") deb = entry.path().string();
    ASSERT_NE(deb, "");
    auto contents = runProcess(programOnPath("dpkg-deb"), {"-c", deb});
    ASSERT_EQ(contents.status, 0) << contents.err;
    for (std::string file : layout) {
        if (file == "share/man/man1/kestrova.1") file += ".gz";
        EXPECT_NE(contents.out.find("./usr/" + file + "\n"), std::string::npos) << file;
    }
    for (const char* file :
         {"./usr/share/zsh/vendor-completions/_kestrova\n", "./usr/share/doc/kestrova/copyright\n",
          "./usr/share/doc/kestrova/changelog.gz\n"})
        EXPECT_NE(contents.out.find(file), std::string::npos) << file;
    EXPECT_EQ(contents.out.find("site-functions"), std::string::npos);

    auto homepage = runProcess(programOnPath("dpkg-deb"), {"-f", deb, "Homepage"});
    EXPECT_EQ(homepage.out, "https://kestrova.app\n") << homepage.err;

    auto unpacked = runProcess(programOnPath("dpkg-deb"), {"-x", deb, out.file("root")});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(runProcess(out.file("root/usr/bin/kestrova"), {"--version"}).out, "0.2.0\n");

    // Debian's own checker finds nothing to warn about, let alone an error (it reports
    // each as a line "W: ..." or "E: ..."; "I:" lines are information only).
    const std::string lintian = programOnPath("lintian");
    if (lintian.empty()) GTEST_SKIP() << "lintian is not installed (scripts/setup installs it)";
    auto checked = runProcess(lintian, {"--fail-on", "error,warning", deb});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    std::stringstream lines(checked.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
}

}  // namespace
}  // namespace kestrova::testing
