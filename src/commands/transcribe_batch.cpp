#include "commands/transcribe_batch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "cli/cli_error.h"
#include "commands/text_output.h"
#include "commands/transcribe_watch.h"
#include "protocol/record.h"
#include "text/path.h"
#include "text/unicode.h"

namespace kestrova {

using text::expandTilde;

namespace {

// What the app's decoders read, audio and video alike.
constexpr std::string_view kMediaExtensions[] = {
    "3gp", "aac", "aif", "aiff", "amr", "caf", "flac", "m4a", "m4v",
    "mkv", "mov", "mp3", "mp4",  "oga", "ogg", "opus", "wav", "webm",
};

// An empty directory adds no slash, which matters for a root whose path below itself is empty: ""
// and "a.txt" give "a.txt", "/" and "a" give "/a", and "memos" and "a" give "memos/a".
std::string joined(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    if (directory.back() == '/') return directory + std::string(name);
    return directory + "/" + std::string(name);
}

// Returns the error and does not throw it, because write needs just the message in one place and
// throws the whole in another.
CLIError couldNotWrite(const std::string& output, int error) {
    return CLIError("Could not write " + output + ": " + std::strerror(error));
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// "error: " + `input` + ": " + `message`, unless that would name the file twice: a message
// that starts with the name the file was sent under ("talk.wav is empty") is said of the
// input, and one that names the input as typed ("No such file: memos/talk.wav") alone.
std::string failureLine(const std::string& input, const std::string& message) {
    const std::string name = text::lastComponent(input);
    if (!name.empty() && message.rfind(name + " ", 0) == 0)
        return "error: " + input + message.substr(name.size()) + "\n";
    for (std::size_t at = message.find(input); at != std::string::npos;
         at = message.find(input, at + 1)) {
        const std::size_t end = at + input.size();
        if ((at == 0 || message[at - 1] == ' ') && (end == message.size() || message[end] == ':'))
            return "error: " + message + "\n";
    }
    return "error: " + input + ": " + message + "\n";
}

}  // namespace

template <class F>
void describe(F& f, FileEvent& r) {
    f("input", r.input);
    f("output", r.output);
    f("ok", r.ok);
    f("skipped", r.skipped);
    f("error", r.error);
    f("time", r.time);
}

void reportFileEvent(const Transcribe& command, Context& context, const FileEvent& event) {
    if (!command.options.json) return;
    // A name is any bytes; escaped, it still names its file in a line of UTF-8.
    FileEvent line = event;
    line.input = text::escapedNonUTF8(event.input);
    if (event.output) line.output = text::escapedNonUTF8(*event.output);
    context.io.out(ControlAPI::encode(line) + "\n");
    context.io.flush();  // a script follows it as it happens
}

bool endsTheRun(const ClientError& error) {
    switch (error.kind) {
        case ClientError::Kind::NotRunning:
        case ClientError::Kind::Quit:
        case ClientError::Kind::WrongPeer:  // another user's process: nothing is sent to it
            return true;
        case ClientError::Kind::Transport:
        case ClientError::Kind::Malformed:
        case ClientError::Kind::TooLarge:
        case ClientError::Kind::Undecodable:
        case ClientError::Kind::Refused:
        case ClientError::Kind::File:
            return false;
    }
    return true;
}

bool isMediaFileName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A name like .mp3 is a hidden file without an extension, so a dot in front does not count.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = text::lowercased(std::string(name.substr(dot + 1)));
    return std::find(std::begin(kMediaExtensions), std::end(kMediaExtensions), extension) !=
           std::end(kMediaExtensions);
}

void TranscriptClaims::claim(const BatchItem& item) {
    claims_[keyOf(item)].push_back(item.input);
}

void TranscriptClaims::release(const BatchItem& item) {
    auto claim = claims_.find(keyOf(item));
    if (claim == claims_.end()) return;
    std::erase(claim->second, item.input);
    if (claim->second.empty()) claims_.erase(claim);
}

const std::vector<std::string>& TranscriptClaims::claimants(const BatchItem& item) const {
    return claims_.at(keyOf(item));
}

std::string TranscriptClaims::keyOf(const BatchItem& item) {
    return text::lowercased(item.output);
}

std::string TranscriptClaims::clashMessage(const BatchItem& item) const {
    const Transcribe& command = *command_;
    // Each input once, though it was named twice; one named twice is its own clash.
    std::vector<std::string> inputs;
    for (const std::string& input : claimants(item))
        if (std::find(inputs.begin(), inputs.end(), input) == inputs.end()) inputs.push_back(input);
    if (inputs.size() == 1) inputs.push_back(inputs.front());
    auto listed = [](const std::vector<std::string>& names) {
        std::string list;
        for (std::size_t i = 0; i < names.size(); ++i)
            list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        return list;
    };
    std::string message = listed(inputs) + (inputs.size() == 2 ? " would both" : " would all") +
                          " write " + item.output;
    if (command.keepExtension) return message;
    // The same place, each named after its input's whole name.
    const std::size_t slash = item.output.rfind('/');
    const std::string below = slash == std::string::npos ? "" : item.output.substr(0, slash + 1);
    const std::string_view extension = transcriptExtension(command.format);
    std::vector<std::string> kept;
    std::set<std::string> distinct;
    for (const std::string& input : inputs) {
        kept.push_back(below + transcriptFileName(input, command.name, extension, true));
        distinct.insert(text::lowercased(kept.back()));
    }
    if (distinct.size() < kept.size()) return message;
    return message + " (--keep-extension writes " + listed(kept) + ")";
}

FolderWalk::FolderWalk(const Transcribe& command, Context& context, std::string resolvedOutput,
                       DirectoryWatcher* watcher)
    : command_(command),
      context_(context),
      extension_(transcriptExtension(command.format)),
      resolvedOutput_(std::move(resolvedOutput)),
      watcher_(watcher) {}

// Null means the directory was never listed successfully, or was forgotten since.
const WalkedDirectory* FolderWalk::directory(const std::string& shown) const {
    auto found = directories_.find(shown);
    return found == directories_.end() ? nullptr : &found->second;
}

void FolderWalk::forget(const std::string& shown) {
    // The slash keeps siblings apart: forgetting memos/2026 also drops memos/2026/jan but leaves
    // memos/2026-old.
    const std::string below = shown + "/";
    for (auto it = directories_.begin(); it != directories_.end();)
        it = it->first == shown || it->first.rfind(below, 0) == 0 ? directories_.erase(it)
                                                                  : std::next(it);
}

std::optional<FolderWalk::Found> FolderWalk::file(const std::string& shown,
                                                  const DirectoryEntry& entry) const {
    const WalkedDirectory* where = directory(shown);
    if (!where || entry.kind != DirectoryEntry::Kind::File || entry.name.empty() ||
        entry.name.front() == '.' || !isMediaFileName(entry.name))
        return std::nullopt;
    return Found{{joined(shown, entry.name),
                  joined(where->below,
                         transcriptFileName(entry.name, {}, extension_, command_.keepExtension))},
                 entry.stamp};
}

std::size_t FolderWalk::walk(const std::string& shown, const WalkedDirectory& where,
                             std::vector<Found>& found, bool walkKnown) {
    // The transcripts' own directory is never read for inputs, whatever it holds.
    if (where.resolved == resolvedOutput_) return 0;
    std::vector<DirectoryEntry> entries;
    if (int error = context_.files.listDirectory(shown, entries)) {
        // Said once, not at every rescan of a watch, until it can be read again.
        if (unreadable_.insert(shown).second) {
            FileEvent unreadable{.input = shown, .error = std::strerror(error)};
            if (holding_)
                held_.push_back(std::move(unreadable));
            else
                report(unreadable);
        }
        return 1;
    }
    unreadable_.erase(shown);
    directories_[shown] = where;
    if (watcher_) watcher_->watch(shown);
    std::size_t unreadable = 0;
    for (const DirectoryEntry& entry : entries) {
        if (entry.name.empty() || entry.name.front() == '.') continue;  // hidden
        if (entry.kind == DirectoryEntry::Kind::Directory) {
            const std::string inner = joined(shown, entry.name);
            if (!walkKnown && directory(inner)) continue;
            unreadable +=
                walk(inner, {joined(where.resolved, entry.name), joined(where.below, entry.name)},
                     found, walkKnown);
        } else if (auto taken = file(shown, entry)) {
            found.push_back(std::move(*taken));
        }
    }
    return unreadable;
}

void FolderWalk::releaseReports() {
    holding_ = false;
    for (const FileEvent& unreadable : held_) report(unreadable);
    held_.clear();
}

void FolderWalk::report(const FileEvent& unreadable) const {
    context_.io.err("error: " + unreadable.input + ": " + *unreadable.error + "\n");
    reportFileEvent(command_, context_, unreadable);
}

TranscriptWriter::TranscriptWriter(const ControlClient& client, const Transcribe& command,
                                   Context& context, bool cleaning, std::string directory)
    : client_(client),
      command_(command),
      context_(context),
      cleaning_(cleaning),
      directory_(std::move(directory)),
      countSkipped_(!command.options.quiet && context.io.isTerminal(StandardStream::Error)) {}

bool TranscriptWriter::skipsExisting(const BatchItem& item) {
    const std::string output = outputOf(item);
    if (command_.overwrite || !context_.files.itemExistsBelow(directory_, item.output))
        return false;
    if (countSkipped_)
        ++skipped_;
    else
        command_.options.note(context_, "Skipping " + item.input + ": " + output + " exists");
    reportFileEvent(command_, context_,
                    {.input = item.input, .output = output, .ok = true, .skipped = true});
    return true;
}

void TranscriptWriter::noteSkipped() {
    if (skipped_ == 0) return;
    context_.io.err(
        "Skipped " + std::to_string(skipped_) +
        (skipped_ == 1 ? " file that has a transcript\n" : " files that have transcripts\n"));
    skipped_ = 0;
}

void TranscriptWriter::fail(const BatchItem& item, const std::string& message,
                            std::optional<double> time) {
    context_.io.err(failureLine(item.input, message));
    reportFileEvent(
        command_, context_,
        {.input = item.input, .output = outputOf(item), .error = message, .time = time});
}

void TranscriptWriter::removeAbandonedFiles(const std::vector<BatchItem>& items) {
    std::set<std::string> folders{std::string()};
    for (const BatchItem& item : items) folders.insert(parentOf(item.output));
    for (const std::string& folder : folders)
        context_.files.removeAbandonedFiles(directory_, folder);
}

TranscriptWriter::Outcome TranscriptWriter::write(const BatchItem& item, bool replace) {
    const std::string output = outputOf(item);
    std::optional<double> started;  // once the file is being sent
    auto took = [&]() -> std::optional<double> {
        if (!started) return std::nullopt;
        return std::round((context_.clock.now() - *started) * 1000) / 1000;  // to the millisecond
    };
    auto failed = [&](const std::string& message) {
        fail(item, message, took());
        return Outcome::Failed;
    };
    auto skip = [&] {
        command_.options.note(context_, "Skipping " + item.input + ": " + output + " exists");
        reportFileEvent(
            command_, context_,
            {.input = item.input, .output = output, .ok = true, .skipped = true, .time = took()});
        return Outcome::Skipped;
    };
    if (!replace && context_.files.itemExistsBelow(directory_, item.output)) return skip();
    // A mirrored folder is made once something is to go into it, and never through a link.
    const std::string folder = parentOf(item.output);
    std::string link;
    if (!folder.empty())
        if (int error = context_.files.createDirectoriesBelow(directory_, folder, link)) {
            if (error == ELOOP && !link.empty())
                return failed(directory_ + "/" + link +
                              " is a symbolic link; transcripts are not written through links "
                              "below the output folder");
            return failed("Could not create the directory " + directory_ + "/" + folder + ": " +
                          std::strerror(error));
        }
    // Made before anything is sent, so a folder that cannot take the transcript costs no
    // transcription.
    std::unique_ptr<PendingFile> pending;
    if (int error = context_.files.createPendingFile(directory_, item.output, pending))
        return failed(couldNotWrite(output, error).message);
    if (!fields_) fields_ = command_.uploadFields(client_, context_, true);
    if (beforeUpload) beforeUpload(item);
    try {
        started = context_.clock.now();
        MultipartFile input = command_.readInput(item.input, context_);
        // As standard output would show the transcript.
        const std::string content =
            asOutputLine(command_.transcriptOf(client_, context_, *fields_, input, cleaning_));
        if (answered) answered();
        int error = pending->write(content);
        if (error == 0) error = pending->commit(replace);
        // Someone wrote the transcript while this one was made: theirs stays.
        if (error == EEXIST && !replace) return skip();
        if (error != 0) throw couldNotWrite(output, error);
        reportFileEvent(command_, context_,
                        {.input = item.input, .output = output, .ok = true, .time = took()});
        return Outcome::Written;
    } catch (const ClientError& error) {
        if (endsTheRun(error)) throw;
        if (answered && error.kind != ClientError::Kind::File) answered();
        return failed(cliErrorFor(error).message);
    } catch (const CLIError& error) {
        return failed(error.message);
    }
}

std::optional<std::string> directoryAt(const std::string& typed, Context& context) {
    if (typed == "-") return std::nullopt;
    const auto resolved =
        context.files.resolveSymlinks(expandTilde(typed, context.platform.homeDirectory()));
    const auto entry = resolved ? context.files.entryAt(*resolved) : std::nullopt;
    if (!entry || entry->kind != DirectoryEntry::Kind::Directory) return std::nullopt;
    return resolved;
}

namespace {

// What the inputs stand for: each file as named, each directory as the files under it.
BatchInputs batchInputs(const Transcribe& command, Context& context, FolderWalk& walk) {
    const std::string_view extension = transcriptExtension(command.format);
    BatchInputs inputs;
    for (const std::string& typed : command.files) {
        if (const auto resolved = directoryAt(typed, context)) {
            const std::string shown = text::withoutTrailingSlashes(typed);
            const WalkedDirectory root{*resolved, {}};
            std::vector<FolderWalk::Found> found;
            inputs.unreadable += walk.walk(shown, root, found);
            std::sort(found.begin(), found.end(),
                      [](const auto& a, const auto& b) { return a.item.input < b.item.input; });
            for (auto& file : found) {
                inputs.items.push_back(std::move(file.item));
                inputs.stamps.push_back(file.stamp);
            }
            inputs.roots.emplace_back(shown, root);
            continue;
        }
        inputs.items.push_back(
            {typed, transcriptFileName(typed, command.name, extension, command.keepExtension)});
        inputs.stamps.emplace_back();
    }
    // Without --watch a clash is refused; a watch reports it as it reports a later one.
    TranscriptClaims claims(command);
    const BatchItem* clash = nullptr;  // the first input that would write another's transcript
    for (const BatchItem& item : inputs.items) {
        claims.claim(item);
        if (!clash && claims.claimants(item).size() > 1) clash = &item;
    }
    if (clash && !command.watch) throw UsageError(claims.clashMessage(*clash) + ".");
    return inputs;
}

// The watcher of a --watch: the kernel's unless --poll, or when the kernel has none to give;
// then `note` says so, to be told once the usage errors are ruled out.
std::unique_ptr<DirectoryWatcher> watcherFor(const Transcribe& command, Context& context,
                                             std::string& note) {
    // From here on a stop asked for ends the run at a safe point: the watch's own.
    const int wake = context.stops.keep();
    std::unique_ptr<DirectoryWatcher> watcher;
    if (int error = context.files.watchDirectories(!command.poll, wake, watcher)) {
        // Out of the kernel's watches, say: the rescans alone still find every file.
        note = std::string("Rescanning every minute: the system reports no changes (") +
               std::strerror(error) + ")";
        if (int none = context.files.watchDirectories(false, wake, watcher))
            throw CLIError(std::string("Could not watch for changes: ") + std::strerror(none));
    }
    return watcher;
}

}  // namespace

void transcribeIntoDirectory(const ControlClient& client, const Transcribe& command,
                             Context& context, bool cleaning) {
    const std::string directory = text::withoutTrailingSlashes(
        expandTilde(*command.outputDir, context.platform.homeDirectory()));
    std::unique_ptr<DirectoryWatcher> watcher;
    std::string watcherNote;
    if (command.watch) watcher = watcherFor(command, context, watcherNote);
    // An output directory not made yet cannot be among what is walked now; once made, it is
    // kept out of the walks that follow.
    FolderWalk walk(command, context, context.files.resolveSymlinks(directory).value_or(""),
                    watcher.get());
    const BatchInputs inputs = batchInputs(command, context, walk);
    if (command.watch && inputs.roots.empty())
        throw UsageError("--watch needs a directory among the inputs.");
    // No usage error is left to find: what the watcher and the walks had to say goes out.
    if (!watcherNote.empty()) command.options.note(context, watcherNote);
    walk.releaseReports();
    if (int error = context.files.createDirectories(directory))
        throw CLIError("Could not create the directory " + *command.outputDir + ": " +
                       std::strerror(error));
    walk.setOutput(context.files.resolveSymlinks(directory).value_or(directory));

    TranscriptWriter writer(client, command, context, cleaning, directory);
    writer.removeAbandonedFiles(inputs.items);
    if (watcher) return watchFolders(command, context, writer, walk, *watcher, inputs);

    const std::size_t total = inputs.items.size() + inputs.unreadable;
    std::vector<std::size_t> toSend;
    for (std::size_t i = 0; i < inputs.items.size(); ++i)
        if (!writer.skipsExisting(inputs.items[i])) toSend.push_back(i);
    writer.noteSkipped();
    std::size_t next = 0;  // the place of the file being sent among all of them
    if (!command.options.quiet && context.io.isTerminal(StandardStream::Error))
        writer.beforeUpload = [&](const BatchItem& item) {
            context.io.err("[" + std::to_string(next) + "/" + std::to_string(total) + "] " +
                           item.input + "\n");
        };
    std::size_t failed = inputs.unreadable;
    for (std::size_t i : toSend) {
        next = i + 1;
        if (writer.write(inputs.items[i], command.overwrite) == TranscriptWriter::Outcome::Failed)
            ++failed;
    }
    if (failed > 0)
        throw CLIError(std::to_string(failed) + " of " + std::to_string(total) + " files failed");
}

}  // namespace kestrova
