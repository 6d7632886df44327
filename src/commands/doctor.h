// `kestrova doctor`: checks in turn what a working setup needs (the control socket, the
// command link, the speech model, AI post-processing, the model catalog, the API server),
// one line each, with what to do about each that fails. It only reads: every request is
// a GET, so doctor never changes the app's state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/catalog.h"
#include "protocol/models.h"
#include "protocol/speech.h"
#include "protocol/status.h"

namespace kestrova {

struct Doctor {
    GlobalOptions options;
};

// The outcome of one check. `hint` says what to do, in this tool's own commands; it is
// absent when the check passed, and so left out of --json.
struct DoctorCheck {
    std::string name;
    bool ok = false;
    std::string detail;
    std::optional<std::string> hint;
};
template <class F>
void describe(F& f, DoctorCheck& r) {
    f("name", r.name);
    f("ok", r.ok);
    f("detail", r.detail);
    f("hint", r.hint);
}

// "ok    api server: stopped", or
// "FAIL  api server: enabled but not running (port 8080) — run: kestrova server on ...".
std::string checkLine(const DoctorCheck& check);

// Whether `kestrova` on PATH is this program, and where install-cli would link it.
DoctorCheck commandLinkCheck(const Platform& platform, const FileSystem& files);

// The checks of what the app reports; pure, so tests give them records directly.
DoctorCheck speechModelCheck(const ControlAPI::ControlStatusResponse& status,
                             const ControlAPI::ControlModelsResponse& models);
DoctorCheck postProcessingCheck(const ControlAPI::ControlPresetsResponse& presets,
                                const ControlAPI::ControlModelsResponse& models);
DoctorCheck catalogCheck(const ControlAPI::ControlCatalogStatus& catalog);
DoctorCheck apiServerCheck(const ControlAPI::ControlStatusResponse::ServerState& server);

void run(const Doctor& command, Context& context);
void addDoctorCommand(cli::Command& root);

}  // namespace kestrova
