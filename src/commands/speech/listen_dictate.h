// `kestrova listen` records one spoken turn through the app and prints its transcript;
// `kestrova dictate` drives the app's own dictation as its hotkey does.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/global_options.h"

namespace kestrova {

// What `dictate` asks for; each raw value is both the word typed and the value sent.
enum class DictateAction { start, stop, toggle, cancel };

// In the order the help lists them.
inline constexpr std::array<DictateAction, 4> kDictateActions = {
    DictateAction::start, DictateAction::stop, DictateAction::toggle, DictateAction::cancel};

std::string_view rawValue(DictateAction action);

struct Listen {
    std::optional<double> silence;
    double timeout = 120;
    bool raw = false;
    GlobalOptions options;
};

struct Dictate {
    std::string action;  // a raw value of DictateAction; the parser allows no other
    bool raw = false;
    GlobalOptions options;
};

// The client waits a minute longer than the app is asked to: the whole seconds of
// `timeoutSeconds` plus 60. Throws UsageError when that is not a finite 32-bit count.
std::int32_t listenClientTimeout(double timeoutSeconds);

void runListen(const Listen& command, Context& context);
void runDictate(const Dictate& command, Context& context);
void addListenDictateCommands(cli::Command& root);

}  // namespace kestrova
