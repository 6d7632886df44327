// The simulated app serving on a socket in a temporary directory, and the built tool run
// against it as a user's shell runs it: with the tool's own directory alone on PATH (so
// `kestrova` there is this build), HOME in the temporary directory, and --socket naming the
// app's socket. For the process tests that follow a user through several commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::testing {

class SimulatedApp {
public:
    // Starts the simulated app `sim` with `simArgs` besides its socket, and waits up to a
    // minute for it to serve; `tool` is the program tool() runs.
    SimulatedApp(const std::string& tool, const std::string& sim,
                 const std::vector<std::string>& simArgs = {});
    // Whether it came to serve.
    bool serving() const { return serving_; }
    const std::string& socket() const { return socket_; }
    // Runs the tool with `args` and then --socket, standard input from `input`.
    ProcessResult tool(std::vector<std::string> args, const std::string& input = {}) const;
    // Ends the app, as a user quitting it does: the socket then answers nothing.
    void quit() { app_.reset(); }

private:
    TempDir dir_;
    std::string tool_;
    std::string socket_;
    std::vector<std::string> environment_;
    std::unique_ptr<BackgroundProcess> app_;
    bool serving_ = false;
};

}  // namespace kestrova::testing
