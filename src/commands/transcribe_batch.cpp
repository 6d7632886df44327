#include "commands/transcribe_batch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "cli/cli_error.h"
#include "cli/error_boundary.h"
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

bool isMediaFileName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = text::lowercased(std::string(name.substr(dot + 1)));
    return std::find(std::begin(kMediaExtensions), std::end(kMediaExtensions), extension) !=
           std::end(kMediaExtensions);
}

FolderWalk::FolderWalk(Context& context, std::string extension, std::string resolvedOutput,
                       DirectoryWatcher* watcher)
    : context_(context),
      extension_(std::move(extension)),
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
                  joined(where->below, transcriptFileName(entry.name, {}, extension_))},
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
            const std::string report = "error: " + shown + ": " + std::strerror(error) + "\n";
            if (holding_)
                held_.push_back(report);
            else
                context_.io.err(report);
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
    for (const std::string& report : held_) context_.io.err(report);
    held_.clear();
}

TranscriptWriter::TranscriptWriter(const ControlClient& client, const Transcribe& command,
                                   Context& context, bool cleaning, std::string directory)
    : client_(client),
      command_(command),
      context_(context),
      cleaning_(cleaning),
      directory_(std::move(directory)) {}

void TranscriptWriter::removeAbandonedFiles(const std::vector<BatchItem>& items) {
    std::set<std::string> directories{directory_};
    for (const BatchItem& item : items) directories.insert(parentOf(outputOf(item)));
    for (const std::string& directory : directories) context_.files.removeAbandonedFiles(directory);
}

TranscriptWriter::Outcome TranscriptWriter::write(const BatchItem& item, bool replace,
                                                  std::string& failure) {
    const std::string output = outputOf(item);
    auto fail = [&](const std::string& message) {
        failure = message;
        context_.io.err("error: " + item.input + ": " + message + "\n");
        return Outcome::Failed;
    };
    auto skip = [&] {
        command_.options.note(context_, "Skipping " + item.input + ": " + output + " exists");
        return Outcome::Skipped;
    };
    if (!replace && context_.files.itemExists(output)) return skip();
    // A mirrored folder is made once something is to go into it.
    const std::string parent = parentOf(output);
    if (parent != directory_)
        if (int error = context_.files.createDirectories(parent))
            return fail("Could not create the directory " + parent + ": " + std::strerror(error));
    // Made before anything is sent, so a folder that cannot take the transcript costs no
    // transcription.
    std::unique_ptr<PendingFile> pending;
    if (int error = context_.files.createPendingFile(output, pending))
        return fail(couldNotWrite(output, error).message);
    if (!fields_) fields_ = uploadFields(client_, command_, context_);
    if (beforeUpload) beforeUpload(item);
    try {
        MultipartFile input = command_.readInput(item.input, context_);
        const std::string content =
            transcriptContent(client_, command_, context_, *fields_, input, cleaning_);
        int error = pending->write(content);
        if (error == 0) error = pending->commit(replace);
        // Someone wrote the transcript while this one was made: theirs stays.
        if (error == EEXIST && !replace) return skip();
        if (error != 0) throw couldNotWrite(output, error);
        return Outcome::Written;
    } catch (const ClientError& error) {
        if (endsTheRun(error)) throw;
        return fail(cliErrorFor(error).message);
    } catch (const CLIError& error) {
        return fail(error.message);
    }
}

}  // namespace kestrova
