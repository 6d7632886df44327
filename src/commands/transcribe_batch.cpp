#include "commands/transcribe_batch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "cli/cli_error.h"
#include "commands/text_output.h"
#include "protocol/record.h"
#include "text/unicode.h"

namespace kestrova {

namespace {

// What the app's decoders read, audio and video alike.
constexpr std::string_view kMediaExtensions[] = {
    "3gp", "aac", "aif", "aiff", "amr", "caf", "flac", "m4a", "m4v",
    "mkv", "mov", "mp3", "mp4",  "oga", "ogg", "opus", "wav", "webm",
};

std::string joined(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    if (directory.back() == '/') return directory + std::string(name);
    return directory + "/" + std::string(name);
}

CLIError couldNotWrite(const std::string& output, int error) {
    return CLIError("Could not write " + output + ": " + std::strerror(error));
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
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
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = text::lowercased(std::string(name.substr(dot + 1)));
    return std::find(std::begin(kMediaExtensions), std::end(kMediaExtensions), extension) !=
           std::end(kMediaExtensions);
}

FolderWalk::FolderWalk(const Transcribe& command, Context& context, std::string resolvedOutput,
                       DirectoryWatcher* watcher)
    : command_(command),
      context_(context),
      extension_(transcriptExtension(command.format)),
      resolvedOutput_(std::move(resolvedOutput)),
      watcher_(watcher) {}

const WalkedDirectory* FolderWalk::directory(const std::string& shown) const {
    auto found = directories_.find(shown);
    return found == directories_.end() ? nullptr : &found->second;
}

void FolderWalk::forget(const std::string& shown) {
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
            FileEvent unreadable{shown,        std::nullopt,         false,
                                 std::nullopt, std::strerror(error), std::nullopt};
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
                    {item.input, output, true, true, std::nullopt, std::nullopt});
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
    context_.io.err("error: " + item.input + ": " + message + "\n");
    reportFileEvent(command_, context_,
                    {item.input, outputOf(item), false, std::nullopt, message, time});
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
        reportFileEvent(command_, context_, {item.input, output, true, true, std::nullopt, took()});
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
    if (!fields_) fields_ = command_.uploadFields(client_, context_);
    if (beforeUpload) beforeUpload(item);
    try {
        started = context_.clock.now();
        MultipartFile input = command_.readInput(item.input, context_);
        // As standard output would show the transcript.
        const std::string content =
            asOutputLine(command_.transcriptOf(client_, context_, *fields_, input, cleaning_));
        int error = pending->write(content);
        if (error == 0) error = pending->commit(replace);
        // Someone wrote the transcript while this one was made: theirs stays.
        if (error == EEXIST && !replace) return skip();
        if (error != 0) throw couldNotWrite(output, error);
        reportFileEvent(command_, context_,
                        {item.input, output, true, std::nullopt, std::nullopt, took()});
        return Outcome::Written;
    } catch (const ClientError& error) {
        if (endsTheRun(error)) throw;
        return failed(cliErrorFor(error).message);
    } catch (const CLIError& error) {
        return failed(error.message);
    }
}

}  // namespace kestrova
