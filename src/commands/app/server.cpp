/*
 * Switches the app's HTTP API server on and off and reports its state. `on` and `off` both build a
 * control request and hand it to `setServer`, which posts it and prints the state the app replies
 * with. `status` only reads, taking the server's part out of the general status. Options are
 * parsed into objects made on each subcommand, and the actions read them when the command runs.
 */
#include "commands/app/server.h"

#include "commands/app/status.h"

namespace kestrova::Server {

// Without `--lan` or `--localhost`, `localhostOnly` stays unset, so the request states no choice
// of interface; likewise an omitted port is passed on as absent. The two flags can't both be set
// here, as the command's validation refuses that.
ControlAPI::ControlServerRequest onRequest(const On& command) {
    ControlAPI::ControlServerRequest request;
    request.enabled = true;
    request.port = command.port;
    if (command.lan) request.localhostOnly = false;
    if (command.localhost) request.localhostOnly = true;
    return request;
}

void setServer(const ControlAPI::ControlServerRequest& request, const GlobalOptions& options,
               Context& context) {
    std::string body = ControlAPI::encode(request);
    HTTPResult result = options.client(context, kRequestTimeoutSeconds)
                            .request("POST", "/control/server", body, "application/json");
    // Checked before the body is printed or decoded, so an error reply is not shown as a server
    // state, with `--json` either.
    if (result.statusCode != 200) throw result.asError();
    if (options.json) {
        printJSON(context, result.body);
        return;
    }
    auto reply = decodeReply<ControlAPI::ControlServerResponse>(result.body,
                                                                "Could not decode server response");
    context.io.out("api server: " + serverStateLine(reply.server) + "\n");
}

void runStatus(const ServerStatus& command, Context& context) {
    // The full status is fetched, but `--json` wraps only its server state, in the same response
    // type that `on` and `off` decode.
    FetchedStatus fetched = fetchStatus(command.options.client(context, kRequestTimeoutSeconds));
    if (command.options.json) {
        printJSON(context,
                  ControlAPI::encode(ControlAPI::ControlServerResponse{fetched.status.server}));
        return;
    }
    context.io.out("api server: " + serverStateLine(fetched.status.server) + "\n");
}

void addServerCommands(cli::Command& root) {
    auto& group = root.subcommand("server", "Turn the HTTP API server on or off.");

    auto& on = group.subcommand("on", "Start the API server.");
    auto& onOptions = on.make<On>();
    on.option("--port", &onOptions.port, "port", "Port to listen on (persisted).");
    on.flag("--lan", onOptions.lan, "Listen on all interfaces (requires a bearer token).");
    on.flag("--localhost", onOptions.localhost, "Listen on localhost only.");
    addGlobalOptions(on, onOptions.options);
    on.validate([&onOptions] {
        if (onOptions.lan && onOptions.localhost)
            throw UsageError("--lan and --localhost are mutually exclusive.");
    });
    on.action([&onOptions](Context& context) {
        setServer(onRequest(onOptions), onOptions.options, context);
    });

    auto& off = group.subcommand("off", "Stop the API server.");
    auto& offOptions = off.make<Off>();
    addGlobalOptions(off, offOptions.options);
    off.action([&offOptions](Context& context) {
        // Off sends neither a port nor an interface choice, only that the server is to be
        // disabled.
        setServer(ControlAPI::ControlServerRequest{false, std::nullopt, std::nullopt},
                  offOptions.options, context);
    });

    auto& status = group.subcommand("status", "Show API server state.");
    auto& statusOptions = status.make<ServerStatus>();
    addGlobalOptions(status, statusOptions.options);
    status.action([&statusOptions](Context& context) { runStatus(statusOptions, context); });

    group.defaultSubcommand("status");
}

}  // namespace kestrova::Server
