// Declaring a leaf of the command tree in one statement: its options value, the
// arguments and options that fill it, the shared options, and its run function.
//
//     cli::addLeaf<Use>(models, {"use", "Select the model the app dictates with."}, run,
//                       [](cli::Command& command, Use& options) {
//                           command.argument("model", &options.model, kModelQueryHelp);
//                       });
#pragma once

#include <concepts>
#include <functional>
#include <string>

#include "cli/command.h"
#include "cli/global_options.h"

namespace kestrova::cli {

struct About {
    std::string name;
    std::string abstract;
    std::string discussion = {};
    // The help line of the shared --json, for a command that prints something else than the
    // app's reply with it; empty for the shared one.
    std::string jsonHelp = {};
};

// A command's options value that carries the shared options as `options`.
template <class Options>
concept WithGlobalOptions = requires(Options& value) {
    { value.options } -> std::same_as<GlobalOptions&>;
};

// The leaf is named at once and filled when it is first read (see Command).
template <class Options>
Command& addLeaf(Command& parent, About about, void (*run)(const Options&, Context&),
                 std::function<void(Command&, Options&)> declare = {}) {
    return parent.subcommand(
        std::move(about.name), std::move(about.abstract),
        [discussion = std::move(about.discussion), jsonHelp = std::move(about.jsonHelp), run,
         declare = std::move(declare)](Command& command) mutable {
            command.setDiscussion(std::move(discussion));
            Options& options = command.make<Options>();
            if (declare) declare(command, options);
            // The shared options come last, so help lists a command's own options first.
            if constexpr (WithGlobalOptions<Options>)
                addGlobalOptions(command, options.options,
                                 jsonHelp.empty() ? kJSONHelp : std::string_view(jsonHelp));
            command.action([&options, run](Context& context) { run(options, context); });
        });
}

}  // namespace kestrova::cli
