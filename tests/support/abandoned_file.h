// A hidden file as a run killed outright leaves it: named, as the tool names the files it
// writes, for the file's own inode number, and locked by nobody.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestrova::testing {

// The name a file with inode number `inode` has while the tool writes it.
inline std::string hiddenNameFor(unsigned long long inode) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", inode);
    return std::string(".kestrova-partial-") + digits;
}

// Leaves such a file holding `content` in `directory`; returns its name.
inline std::string leaveAbandonedFile(const std::string& directory,
                                      const std::string& content = "part of a transcript") {
    const std::string made = directory + "/.being-made";
    std::ofstream(made) << content;
    struct stat info {};
    ::stat(made.c_str(), &info);
    const std::string name = hiddenNameFor(info.st_ino);
    std::filesystem::rename(made, directory + "/" + name);
    return name;
}

}  // namespace kestrova::testing
