// The `models` command group, and what its commands share: the model list, turning what
// a user typed into one model, and posting a model action.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_error.h"
#include "cli/command.h"
#include "cli/global_options.h"
#include "client/control_client.h"
#include "protocol/endpoints.h"
#include "protocol/models.h"

namespace kestrova::Models {

void addModelsCommands(cli::Command& root);

// The app's model list, as every command that needs it fetches it.
ControlAPI::ControlModelsResponse fetchModels(const ControlClient& client);

// The first model whose id is exactly `query`; otherwise the only model whose id or
// display name contains it, ignoring case. Fails with a CLIError (exit 1) naming the
// query as typed when none or several match.
const ControlAPI::ControlModel& resolve(std::string_view query,
                                        const std::vector<ControlAPI::ControlModel>& models);

// The help of a model argument that goes through `resolve`.
inline constexpr const char* kModelQueryHelp = "Model id, or enough of one to be unambiguous.";

// The first model whose id is exactly `id`, for the commands that never guess (download,
// update, remove); the same "Unknown model" failure when there is none.
const ControlAPI::ControlModel& findExact(std::string_view id,
                                          const std::vector<ControlAPI::ControlModel>& models);

// "Unknown model '<query>'. Run `kestrova models` for the list." (exit 1), with "Did you
// mean '<id>'?" after it when one of `models` is a near miss of what was typed.
CLIError unknownModel(std::string_view query, const std::vector<ControlAPI::ControlModel>& models);

using ModelAction =
    ControlAPI::Endpoint<ControlAPI::ControlModelRequest, ControlAPI::ControlModelActionResponse>;

// A model action done: the model it was for, as the list showed it before, and the reply.
struct PostedAction {
    ControlAPI::ControlModel model;
    ControlAPI::ControlModelActionResponse reply;
};

// Resolves `query` against the app's list, notes "<noteVerb> <id>...", and posts the
// action for the resolved id.
PostedAction resolveAndPost(const ControlClient& client, const GlobalOptions& options,
                            Context& context, const std::string& query, const char* noteVerb,
                            const ModelAction& action);

// A model action's reply: encoded again with --json, else its message on a line.
void printActionReply(const GlobalOptions& options, Context& context,
                      const ControlAPI::ControlModelActionResponse& reply);

// A progress fraction as a whole percentage, truncated toward zero. A fraction that is
// not a number, or whose hundredfold leaves the signed 64-bit range, reads as 0 or 100
// (the nearer end).
std::int64_t progressPercentage(double fraction);

// The app's install of the model in progress, as its list shows it; null when none.
const ControlAPI::ControlDownloadProgress* installOf(const ControlAPI::ControlModelsResponse& reply,
                                                     std::string_view id);

}  // namespace kestrova::Models
