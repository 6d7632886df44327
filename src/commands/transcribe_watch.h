// `transcribe DIR... --output-dir OUT --watch`: after the first pass, the loop that follows
// the directories until a stop is asked for.
#pragma once

#include "commands/transcribe_batch.h"

namespace kestrova {

// Runs the --watch loop: what `inputs` hold is sent first, then whatever appears or changes
// under the directories among them. Ends only by StoppedBySignal (or what ends any run).
[[noreturn]] void watchFolders(const Transcribe& command, Context& context,
                               TranscriptWriter& writer, FolderWalk& walk,
                               DirectoryWatcher& watcher, const BatchInputs& inputs);

}  // namespace kestrova
