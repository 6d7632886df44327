// Paths as strings, the way a shell user reads them: no file system is asked.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::text {

// "/a/b//" is "/a/b"; "/" stays "/".
std::string withoutTrailingSlashes(std::string path);

// The directory part: "/a/b" is "/a", "/b" is "/", "b" is ".".
std::string directoryOf(const std::string& path);

// The last component, trailing slashes ignored: "memos/a.m4a" and "memos/a.m4a/" are
// "a.m4a"; "/" stays "/".
std::string lastComponent(std::string_view path);

// "~" and "~/..." name the home directory; anything else is left as it is.
std::string expandTilde(const std::string& path, const std::string& home);

}  // namespace kestrova::text
