// kestrova-sim [--socket PATH] [--models N] [--port-in-use PORT] [--install-seconds S]
// [--transcribe-seconds S]:
// serves the control protocol until it is asked to quit (POST /control/quit) or gets SIGINT
// or SIGTERM, then removes its socket.
#include <CLI/CLI.hpp>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/system_context.h"
#include "platform/unix_socket.h"
#include "protocol/control_api.h"
#include "sim/http_server.h"
#include "sim/sim.h"

namespace {

// Refuses to take over a socket another app is answering on; removes a stale one.
bool claimSocketPath(const std::string& path) {
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path))) return true;
    if (std::filesystem::is_socket(std::filesystem::symlink_status(path))) {
        int probe = kestrova::platform::createStreamSocket();
        bool answered = probe >= 0 && kestrova::platform::connectUnixSocket(probe, path);
        if (probe >= 0) ::close(probe);
        if (answered) {
            std::fprintf(stderr, "kestrova-sim: an app is already serving on %s\n", path.c_str());
            return false;
        }
        std::filesystem::remove(path, ignored);
        return true;
    }
    std::fprintf(stderr, "kestrova-sim: %s exists and is not a socket\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrova;
    CLI::App cli("A simulated Kestrova app serving the control protocol.", "kestrova-sim");
    std::string socketPath;
    cli.add_option("--socket", socketPath, "Path of the control socket to serve on.")
        ->type_name("<path>");
    std::int32_t generatedModels = 0;
    cli.add_option("--models", generatedModels, "Add this many generated models to the list.")
        ->type_name("<count>")
        ->check(CLI::NonNegativeNumber);
    std::optional<std::int64_t> portInUse;
    cli.add_option("--port-in-use", portInUse,
                   "Act as if another program held this port, so the API server cannot run on it.")
        ->type_name("<port>")
        ->check(CLI::Range(1, 65535));
    std::optional<double> installSeconds;
    cli.add_option("--install-seconds", installSeconds,
                   "Make every download and update take this long, to watch or interrupt one.")
        ->type_name("<seconds>")
        ->check(CLI::PositiveNumber);
    std::optional<double> transcribeSeconds;
    cli.add_option("--transcribe-seconds", transcribeSeconds,
                   "Make every transcription take this long once its upload is in, to watch or "
                   "interrupt a run that waits for one.")
        ->type_name("<seconds>")
        ->check(CLI::PositiveNumber);
    CLI11_PARSE(cli, argc, argv);

    SystemPlatform platform;
    if (socketPath.empty())
        socketPath = ControlAPI::defaultSocketPath(platform.applicationSupportDirectory());
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(socketPath).parent_path(), ignored);
    if (!claimSocketPath(socketPath)) return 1;

    // The stop signals are blocked in every thread and taken by one that waits for them,
    // so serving threads are never interrupted and the socket is always cleaned up.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int listener = platform::createStreamSocket();
    if (listener < 0 || !platform::bindUnixSocket(listener, socketPath) ||
        ::listen(listener, 64) != 0) {
        std::perror(("kestrova-sim: cannot listen on " + socketPath).c_str());
        return 1;
    }

    sim::App app;
    app.pid = static_cast<std::int32_t>(::getpid());
    app.generatedModels = generatedModels;
    app.portInUse = portInUse;
    app.installSeconds = installSeconds;
    app.transcribeSeconds = transcribeSeconds;
    sim::Router router;
    sim::addAllRoutes(router, app);
    {
        sim::HttpServer server(listener, router);
        if (!server.ok()) {
            std::fprintf(stderr, "kestrova-sim: could not start the HTTP server\n");
            ::unlink(socketPath.c_str());
            return 1;
        }
        std::fprintf(stderr, "kestrova-sim: serving on %s\n", socketPath.c_str());
        std::atomic<bool> signalled{false};
        std::thread signalWaiter([&] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            signalled = true;
        });
        while (!app.quitRequested && !signalled)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A quit request: let its reply get out, then wake the waiter with a signal of
        // its own (pending for it, since it is blocked everywhere).
        if (!signalled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pthread_kill(signalWaiter.native_handle(), SIGTERM);
        }
        signalWaiter.join();
        app.closing = true;  // before the server waits for its connections to end
        ::unlink(socketPath.c_str());
    }
    return 0;
}
