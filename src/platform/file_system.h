// The file system as it is.
#pragma once

#include "platform/context.h"

namespace kestrova {

class SystemFileSystem : public FileSystem {
public:
    std::optional<std::string> readSymlink(const std::string& path) const override;
    std::optional<std::string> resolveSymlinks(const std::string& path) const override;
    bool isWritableDirectory(const std::string& path) const override;
    bool itemExists(const std::string& path) const override;
    bool removeItem(const std::string& path) override;
    bool createSymlink(const std::string& path, const std::string& target) override;
    std::optional<std::uint32_t> ownerID(const std::string& path) const override;
    bool createDirectories(const std::string& path) override;
    int writeFileAtomically(const std::string& path, std::string_view content) override;
    int openForReading(const std::string& path) override;
    int createSpoolFile(const std::string& directory) override;
};

}  // namespace kestrova
