/*
 * Selects, loads or unloads models by posting a request to the app and printing its reply.
 * Selecting and loading share one path: fetch the list, resolve the typed text to an id, note it,
 * post. Unloading builds its own request because its id may be absent. The registration at the end
 * ties each command's options object to the matching run overload.
 */
#include "commands/models/residency.h"

#include "commands/models/list.h"
#include "commands/models/resolve.h"
#include "text/byte_count.h"

namespace kestrova::Models {

using ControlAPI::ControlModelActionResponse;
using ControlAPI::ControlModelRequest;

namespace {

// Resolves the query against the app's list, notes what is about to happen, and posts
// the action for the resolved id.
ControlModelActionResponse resolveAndPost(const GlobalOptions& options, Context& context,
                                          const std::string& query, const char* noteVerb,
                                          const char* path) {
    const auto reply = fetchModels(options, context);
    // resolve returns a reference into reply.models, so the id is copied out for the note and the
    // request.
    const std::string id = resolve(query, reply.models).id;
    // The note follows the lookup, so it shows the full id rather than the typed fragment, and a
    // failed lookup prints no note.
    options.note(context, std::string(noteVerb) + " " + id + "...");
    return options.client(context, 300)
        .call<ControlModelActionResponse>(path, ControlModelRequest{id});
}

}  // namespace

std::string loadLine(const ControlModelActionResponse& reply) {
    // Either level can be absent: without a model or its footprint the message stands alone.
    if (!reply.sttModel || !reply.sttModel->footprintBytes) return reply.message;
    return reply.message + " \u2014 " + text::memoryByteCount(*reply.sttModel->footprintBytes) +
           " process footprint";
}

void printActionReply(const GlobalOptions& options, Context& context,
                      const ControlModelActionResponse& reply) {
    if (options.json)
        printJSON(context, ControlAPI::encode(reply));
    else
        context.io.out(reply.message + "\n");
}

void run(const Use& command, Context& context) {
    const auto reply = resolveAndPost(command.options, context, command.model, "Selecting",
                                      "/control/models/select");
    printActionReply(command.options, context, reply);
}

void run(const Load& command, Context& context) {
    const auto reply =
        resolveAndPost(command.options, context, command.model, "Loading", "/control/models/load");
    // JSON carries the encoded reply itself, so the footprint suffix is added only to the plain
    // text.
    if (command.options.json)
        printActionReply(command.options, context, reply);
    else
        context.io.out(loadLine(reply) + "\n");
}

void run(const Unload& command, Context& context) {
    ControlModelRequest request;  // no id: every model
    // --all wins over a given id, which is then not even looked up. The id is copied before the
    // statement ends, since resolve returns a reference into the list fetched here.
    if (command.model && !command.all)
        request.id = resolve(*command.model, fetchModels(command.options, context).models).id;
    const auto reply = command.options.client(context, 120)
                           .call<ControlModelActionResponse>("/control/models/unload", request);
    printActionReply(command.options, context, reply);
}

void addResidencyCommands(cli::Command& models) {
    {
        auto& command =
            models.subcommand("use", "Select the model the app dictates with (or its AI model).");
        auto& options = command.make<Use>();
        command.argument("model", &options.model, kModelQueryHelp);
        addGlobalOptions(command, options.options);
        // The action runs after this block has ended, so the captured reference is good only as
        // long as the object make returned.
        command.action([&options](Context& context) { run(options, context); });
    }
    {
        auto& command = models.subcommand("load", "Make a speech model resident in memory.");
        auto& options = command.make<Load>();
        command.argument("model", &options.model, kModelQueryHelp);
        addGlobalOptions(command, options.options);
        command.action([&options](Context& context) { run(options, context); });
    }
    {
        auto& command =
            models.subcommand("unload", "Free a resident model. With no id, unloads everything.");
        auto& options = command.make<Unload>();
        // The trailing false goes with an optional field: with no id typed, model stays empty and
        // the request names none.
        command.argument("model", &options.model, "Model id. Omit to unload every model.", false);
        command.flag("--all", options.all, "Unload every model (the default with no id).");
        addGlobalOptions(command, options.options);
        command.action([&options](Context& context) { run(options, context); });
    }
}

}  // namespace kestrova::Models
