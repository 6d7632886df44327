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
    int createDirectories(const std::string& path) override;
    int createPendingFile(const std::string& path, std::unique_ptr<PendingFile>& file) override;
    void removeAbandonedFiles(const std::string& directory) override;
    int listDirectory(const std::string& directory,
                      std::vector<DirectoryEntry>& entries) const override;
    std::optional<DirectoryEntry> entryAt(const std::string& path) const override;
    int watchDirectories(bool kernel, int wake,
                         std::unique_ptr<DirectoryWatcher>& watcher) override;
    int openForReading(const std::string& path) override;
    int openRegularFile(const std::string& path, FileKind& kind) override;
    int createSpoolFile(const std::string& directory) override;
};

}  // namespace kestrova
