// Writes what is generated from the command tree for installing: the manual page and the
// completion scripts. Run by the build: kestrova-docs <output directory> <date>.
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/completion_script.h"
#include "cli/manual.h"
#include "cli/version.h"
#include "commands/commands.h"

namespace {

bool write(const std::string& path, const std::string& contents) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
    file.close();
    if (file) return true;
    std::fprintf(stderr, "kestrova-docs: could not write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrova-docs <output directory> <date>\n");
        return 64;
    }
    using namespace kestrova;
    const std::string dir = argv[1];
    auto root = makeRootCommand();
    bool ok = write(dir + "/kestrova.1", cli::manualPage(*root, kVersion, argv[2]));
    ok = write(dir + "/kestrova.bash", cli::bashCompletionScript(*root)) && ok;
    ok = write(dir + "/_kestrova", cli::zshCompletionScript(*root)) && ok;
    ok = write(dir + "/kestrova.fish", cli::fishCompletionScript(*root)) && ok;
    return ok ? 0 : 1;
}
