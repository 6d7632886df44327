#include "support/simulated_app.h"

#include <filesystem>

namespace kestrova::testing {

SimulatedApp::SimulatedApp(const std::string& tool, const std::string& sim,
                           const std::vector<std::string>& simArgs)
    : tool_(tool),
      socket_(dir_.file("control.sock")),
      environment_{"PATH=" + std::filesystem::path(tool).parent_path().string(),
                   "HOME=" + dir_.path()} {
    std::vector<std::string> args{"--socket", socket_};
    args.insert(args.end(), simArgs.begin(), simArgs.end());
    app_ = std::make_unique<BackgroundProcess>(sim, args);
    serving_ = waitForSocket(socket_, 60);
}

ProcessResult SimulatedApp::tool(std::vector<std::string> args, const std::string& input) const {
    args.insert(args.end(), {"--socket", socket_});
    return runProcess(tool_, args, input, environment_);
}

}  // namespace kestrova::testing
