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

// The file system of a run that was handed one file to read and must never wait on a read
// (a tool call, which has no standard input). The file at `path` is opened here, before the
// run, by `inner`'s openRegularFile, and the run's opening of `path` to read gets that very
// descriptor, so nothing put at the name since is read; any other file it opens to read is
// opened only if it is a regular file, without waiting. The rest is `inner`'s.
class HandedFile final : public FileSystem {
public:
    HandedFile(FileSystem& inner, std::string path);
    ~HandedFile() override;
    HandedFile(const HandedFile&) = delete;
    HandedFile& operator=(const HandedFile&) = delete;

    // What is at the path when it is something other than a regular file; nullopt when it
    // is one, or when nothing could be opened there (the run finds that out itself).
    std::optional<FileKind> refused() const { return refused_; }

    int openForReading(const std::string& path) override;
    int openRegularFile(const std::string& path, FileKind& kind) override {
        return inner_.openRegularFile(path, kind);
    }
    std::optional<std::string> readSymlink(const std::string& path) const override {
        return inner_.readSymlink(path);
    }
    std::optional<std::string> resolveSymlinks(const std::string& path) const override {
        return inner_.resolveSymlinks(path);
    }
    bool isWritableDirectory(const std::string& path) const override {
        return inner_.isWritableDirectory(path);
    }
    bool itemExists(const std::string& path) const override { return inner_.itemExists(path); }
    bool removeItem(const std::string& path) override { return inner_.removeItem(path); }
    bool createSymlink(const std::string& path, const std::string& target) override {
        return inner_.createSymlink(path, target);
    }
    std::optional<std::uint32_t> ownerID(const std::string& path) const override {
        return inner_.ownerID(path);
    }
    int createDirectories(const std::string& path) override {
        return inner_.createDirectories(path);
    }
    int createPendingFile(const std::string& path, std::unique_ptr<PendingFile>& file) override {
        return inner_.createPendingFile(path, file);
    }
    void removeAbandonedFiles(const std::string& directory) override {
        inner_.removeAbandonedFiles(directory);
    }
    int listDirectory(const std::string& directory,
                      std::vector<DirectoryEntry>& entries) const override {
        return inner_.listDirectory(directory, entries);
    }
    std::optional<DirectoryEntry> entryAt(const std::string& path) const override {
        return inner_.entryAt(path);
    }
    int watchDirectories(bool kernel, int wake,
                         std::unique_ptr<DirectoryWatcher>& watcher) override {
        return inner_.watchDirectories(kernel, wake, watcher);
    }
    int createSpoolFile(const std::string& directory) override {
        return inner_.createSpoolFile(directory);
    }

private:
    FileSystem& inner_;
    std::string path_;
    int fd_ = -1;
    std::optional<FileKind> refused_;
};

}  // namespace kestrova
