#include "commands/status.h"

#include "cli/leaf.h"
#include "cli/print_json.h"
#include "text/byte_count.h"

namespace kestrova {

Reply<ControlAPI::ControlStatusResponse> fetchStatus(const ControlClient& client) {
    return client.reply(ControlAPI::Endpoints::status, "Could not decode status response");
}

std::string formatUptime(std::int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + "s";
    if (seconds < 3600) return std::to_string(seconds / 60) + "m";
    return std::to_string(seconds / 3600) + "h " + std::to_string(seconds % 3600 / 60) + "m";
}

std::string serverStateLine(const ControlAPI::ControlStatusResponse::ServerState& server) {
    if (server.running)
        return std::string("running on ") + (server.localhostOnly ? "localhost" : "0.0.0.0 (LAN)") +
               ":" + std::to_string(server.port);
    if (server.enabled) return "enabled but not running";
    return "stopped";
}

std::string statusBlock(const ControlAPI::ControlStatusResponse& s) {
    std::string out = "Kestrova " + s.appVersion + " (pid " + std::to_string(s.pid) + ", up " +
                      formatUptime(s.uptimeSeconds) + ")\n";
    out += "  state:      " + s.statusMessage + "\n";
    out += "  model:      " + s.selectedModelId + " \u2014 ";
    if (s.sttModel.residentModel) {
        out += *s.sttModel.residentModel + " " + s.sttModel.phase;
        if (s.sttModel.footprintBytes)
            out += ", " + text::memoryByteCount(*s.sttModel.footprintBytes) + " process footprint";
    } else {
        out += s.sttModel.phase;
    }
    out += "\n";
    if (s.sttModel.lastError) out += "  model err:  " + *s.sttModel.lastError + "\n";
    if (s.isRecording) out += "  recording:  yes\n";
    if (s.isProcessing) out += "  processing: yes\n";
    out += "  api server: " + serverStateLine(s.server) + "\n";
    return out;
}

void run(const Status& command, Context& context) {
    const auto reply = fetchStatus(command.options.client(context));
    if (command.options.json) {
        printJSON(context, reply.body);
        return;
    }
    context.io.out(statusBlock(reply.record));
}

void addStatusCommand(cli::Command& root) {
    cli::addLeaf<Status>(root, {"status", "Show app, model, and API server state."}, run);
}

}  // namespace kestrova
