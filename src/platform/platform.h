// Where this system keeps things and how it starts the app (Platform), and the operating
// system's own answers (SystemPlatform).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// What an app bundle says about itself.
struct BundleInfo {
    std::string identifier;  // CFBundleIdentifier; empty when it has none
    std::string executable;  // CFBundleExecutable, the file name in Contents/MacOS
};

// Where this system keeps things and how it starts the app.
class Platform {
public:
    virtual ~Platform() = default;
    virtual std::string homeDirectory() const = 0;
    // The per-user directory where applications keep their support files; the app's
    // control socket lives below it.
    virtual std::string applicationSupportDirectory() const = 0;
    // Absolute path of the running executable as the system reports it (links not resolved).
    virtual std::optional<std::string> executablePath() const = 0;
    // Directories that may hold the command link, in order of preference.
    virtual std::vector<std::string> installDirCandidates() const = 0;
    // Where temporary files go: TMPDIR when it names a directory path, else /tmp.
    virtual std::string temporaryDirectory() const = 0;
    // Starts the app: the bundle at `bundlePath` when there is one, else the app installed
    // under `bundleIdentifier`. Returns when the launcher is done, with its exit status
    // (0: the app is on its way). Throws std::system_error when no launcher can be started.
    virtual int launchApp(const std::optional<std::string>& bundlePath,
                          std::string_view bundleIdentifier) = 0;
    // The value of an environment variable; nullopt when it is not set.
    virtual std::optional<std::string> environmentVariable(std::string_view) const {
        return std::nullopt;
    }
    // What the bundle's Contents/Info.plist says, read as this system reads bundles;
    // nullopt when it cannot be read.
    virtual std::optional<BundleInfo> bundleInfo(const std::string& bundlePath) const;
    // The user this process runs as.
    virtual std::uint32_t userID() const = 0;
    // The working directory as it was when this platform was made (as the process started),
    // absolute; empty when it could not be told. Where a relative path from elsewhere (a tool
    // call's) starts, whatever the process's directory is by the time it is used.
    virtual std::string workingDirectory() const = 0;
};

class SystemPlatform final : public Platform {
public:
    std::string homeDirectory() const override;
    std::string applicationSupportDirectory() const override;
    std::optional<std::string> executablePath() const override;
    std::vector<std::string> installDirCandidates() const override;
    std::string temporaryDirectory() const override;
    int launchApp(const std::optional<std::string>& bundlePath,
                  std::string_view bundleIdentifier) override;
    std::optional<std::string> environmentVariable(std::string_view name) const override;
    std::uint32_t userID() const override;
    std::string workingDirectory() const override { return workingDirectory_; }

    SystemPlatform();

private:
    std::string workingDirectory_;
};

}  // namespace kestrova
