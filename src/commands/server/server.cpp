/*
 * Switches the app's HTTP API server on or off and reports its state. On and Off both build a
 * request and pass it to setServer, which sends it, prints the reply and then decides whether the
 * outcome counts as a failure. The status command changes nothing: it takes the server part out of
 * the general status reply. Text output from all three goes through serverStateLine, so the
 * wording stays the same.
 */
#include "commands/server/server.h"

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "commands/status.h"
#include "protocol/endpoints.h"

namespace kestrova::Server {

ControlAPI::ControlServerRequest onRequest(const On& command) {
    ControlAPI::ControlServerRequest request;
    request.enabled = true;
    request.port = command.port;
    // With neither flag, localhostOnly stays unset, so the request carries no choice of binding.
    // The validation in addServerCommands rules out both flags together; without it, the second
    // assignment would win.
    if (command.lan) request.localhostOnly = false;
    if (command.localhost) request.localhostOnly = true;
    return request;
}

void setServer(const ControlAPI::ControlServerRequest& request, const GlobalOptions& options,
               Context& context) {
    const std::string body = options.client(context).body(ControlAPI::Endpoints::server, request);
    std::optional<ControlAPI::ControlServerResponse> reply;
    // --json prints the reply as it came, whether or not it reads as a server state.
    if (options.json) {
        printJSON(context, body);
        // Decoded only for the check below. If the body does not read as a server state, reply is
        // empty and the check is skipped, so the command ends without an error.
        reply = ControlAPI::decode<ControlAPI::ControlServerResponse>(body);
    } else {
        reply = decodeReply<ControlAPI::ControlServerResponse>(body,
                                                               "Could not decode server response");
        context.io.out("api server: " + serverStateLine(reply->server) + "\n");
    }
    // Switched on but not serving (the port taken, say) is not what was asked for.
    if (request.enabled && reply && reply->server.enabled && !reply->server.running) {
        std::string message = "The API server is enabled but not running";
        if (reply->reason && !reply->reason->empty()) message += ": " + *reply->reason;
        throw CLIError(message);
    }
}

void run(const On& command, Context& context) {
    setServer(onRequest(command), command.options, context);
}

void run(const Off& command, Context& context) {
    setServer(ControlAPI::ControlServerRequest{false, std::nullopt, std::nullopt}, command.options,
              context);
}

void run(const ServerStatus& command, Context& context) {
    const auto status = fetchStatus(command.options.client(context));
    if (command.options.json) {
        printJSON(context, ControlAPI::ControlServerResponse{status.record.server});
        return;
    }
    context.io.out("api server: " + serverStateLine(status.record.server) + "\n");
}

void addServerCommands(cli::Command& root) {
    root.subcommand("server", "Turn the HTTP API server on or off.", [](cli::Command& group) {
        cli::addLeaf<On>(
            group, {"on", "Start the API server."}, run, [](cli::Command& command, On& options) {
                command.option("--port", &options.port, "port", "Port to listen on (persisted).");
                command.flag("--lan", options.lan,
                             "Listen on all interfaces (requires a bearer token).");
                command.flag("--localhost", options.localhost, "Listen on localhost only.");
                command.validate([&options] {
                    if (options.lan && options.localhost)
                        throw UsageError("--lan and --localhost are mutually exclusive.");
                });
            });
        cli::addLeaf<Off>(group, {"off", "Stop the API server."}, run);
        cli::addLeaf<ServerStatus>(group, {"status", "Show API server state."}, run);
        group.defaultSubcommand("status");
    });
}

}  // namespace kestrova::Server
