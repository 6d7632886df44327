/*
 * Fetches the app's status and prints it as a text block or as the raw reply body. run asks
 * fetchStatus to keep the body only for JSON, since the text block reads the decoded record alone.
 * The formatting helpers turn uptime and server state into short phrases, and writeThen joins the
 * app's strings to the tool's own text.
 */
#include "commands/status.h"

#include "cli/leaf.h"
#include "cli/print_json.h"
#include "text/byte_count.h"

namespace kestrova {

Reply<ControlAPI::ControlStatusResponse> fetchStatus(const ControlClient& client, bool keepBody) {
    constexpr const char* failure = "Could not decode status response";
    if (keepBody) return client.reply(ControlAPI::Endpoints::status, failure);
    // The body is left empty on this path, so a caller that wants to print the raw reply has to
    // pass keepBody.
    return {client.record(ControlAPI::Endpoints::status, failure), {}};
}

std::string formatUptime(std::int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + "s";
    if (seconds < 3600) return std::to_string(seconds / 60) + "m";
    // Whole units are cut off, not rounded: 59 gives "59s", 3599 gives "59m", and 3725 gives "1h
    // 2m", from the remainder 125 divided by 60.
    return std::to_string(seconds / 3600) + "h " + std::to_string(seconds % 3600 / 60) + "m";
}

std::string serverStateLine(const ControlAPI::ControlStatusResponse::ServerState& server) {
    // Running is tested first, so "enabled but not running" and "stopped" describe only a server
    // that is not serving. The port appears only while it runs, as in "running on localhost:8080".
    if (server.running)
        return std::string("running on ") + (server.localhostOnly ? "localhost" : "0.0.0.0 (LAN)") +
               ":" + std::to_string(server.port);
    if (server.enabled) return "enabled but not running";
    return "stopped";
}

namespace {

// The app's `text`, then the tool's `next`: a carriage return that ends the text goes out
// beside the line feed that begins `next`, as in one write, so a terminal is shown the
// pair as the line end it is.
void writeThen(Context& context, std::string_view text, std::string_view next) {
    // The return is held back from the first write and put in front of the next piece: "ready\r"
    // followed by "\n" goes out as "ready" and then "\r\n". Both empty tests guard the calls to
    // back() and front().
    if (!text.empty() && text.back() == '\r' && !next.empty() && next.front() == '\n') {
        context.io.out(text.substr(0, text.size() - 1));
        context.io.out("\r" + std::string(next));
        return;
    }
    context.io.out(text);
    context.io.out(next);
}

}  // namespace

void printStatusBlock(Context& context, const ControlAPI::ControlStatusResponse& s) {
    auto out = [&](std::string_view text) { context.io.out(text); };
    out("Kestrova ");
    writeThen(context, s.appVersion,
              " (pid " + std::to_string(s.pid) + ", up " + formatUptime(s.uptimeSeconds) + ")\n");
    out("  state:      ");
    writeThen(context, s.statusMessage, "\n  model:      ");
    writeThen(context, s.selectedModelId, " \u2014 ");
    std::string footprint;
    if (s.sttModel.footprintBytes)
        footprint = ", " + text::memoryByteCount(*s.sttModel.footprintBytes) + " process footprint";
    // The footprint is printed only beside a resident model; without one, the row shows the phase
    // alone. When the footprint is absent, the string stays empty and the row simply ends after
    // the phase.
    if (s.sttModel.residentModel) {
        writeThen(context, *s.sttModel.residentModel, " ");
        writeThen(context, s.sttModel.phase, footprint + "\n");
    } else {
        writeThen(context, s.sttModel.phase, "\n");
    }
    if (s.sttModel.lastError) {
        out("  model err:  ");
        writeThen(context, *s.sttModel.lastError, "\n");
    }
    if (s.isRecording) out("  recording:  yes\n");
    if (s.isProcessing) out("  processing: yes\n");
    out("  api server: " + serverStateLine(s.server) + "\n");
}

void run(const Status& command, Context& context) {
    const auto reply = fetchStatus(command.options.client(context), command.options.json);
    if (command.options.json) {
        printJSON(context, reply.body);
        return;
    }
    printStatusBlock(context, reply.record);
}

void addStatusCommand(cli::Command& root) {
    cli::addLeaf<Status>(root, {"status", "Show app, model, and API server state."}, run);
}

}  // namespace kestrova
