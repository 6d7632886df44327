// `kestrova dictate`: drives the app's own dictation as its hotkey does.
#pragma once

#include <array>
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

struct Dictate {
    std::string action;  // a raw value of DictateAction; the parser allows no other
    bool raw = false;
    GlobalOptions options;
};

void run(const Dictate& command, Context& context);
void addDictateCommand(cli::Command& root);

}  // namespace kestrova
