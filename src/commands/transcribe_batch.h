// `transcribe ... --output-dir DIR`: the one pass over the inputs, and what it shares with
// the watch that follows it with --watch: what the inputs stand for (files, and the audio
// and video files under directories), which input writes which transcript, and putting one
// input's transcript in its place.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_error.h"
#include "commands/transcribe.h"

namespace kestrova {

// Each input in turn into the output directory. A file that fails is reported and the run
// goes on; an existing transcript is skipped (and counts as done) unless --overwrite, all
// of them before anything is sent. With --watch the run then goes on watching the
// directories among the inputs.
void transcribeIntoDirectory(const ControlClient& client, const Transcribe& command,
                             Context& context, bool cleaning);

// What is at `typed` when it names a directory (links resolved): where it stands.
std::optional<std::string> directoryAt(const std::string& typed, Context& context);

// Whether a failure while sending one file is the end of the whole run: nothing answers
// any more, or the socket is not this user's app, so every file after it would fail the
// same way. Any other failure belongs to the file it happened on.
bool endsTheRun(const ClientError& error);

// Whether a file found in a directory is taken: by its extension, any case, from what the
// app's decoders read.
bool isMediaFileName(std::string_view name);

// One input and where its transcript goes.
struct BatchItem {
    std::string input;   // as messages name it: as typed, or a directory as typed + the path below
    std::string output;  // below the output directory: "2026/jan/a.txt"
};

// What --json prints, one line as soon as it is known, for each file of a run into a
// directory (and each directory that cannot be read): the fields that apply.
struct FileEvent {
    std::string input;
    std::optional<std::string> output = {};  // the transcript's path, as messages name it
    bool ok = false;
    std::optional<bool> skipped = {};  // true: its transcript was there already
    std::optional<std::string> error = {};
    std::optional<double> time = {};  // seconds from sending the file to its transcript, or failure
};

// Prints `event` with --json, on a line of its own and at once.
void reportFileEvent(const Transcribe& command, Context& context, const FileEvent& event);

// Where a directory met in a walk stands.
struct WalkedDirectory {
    std::string resolved;  // with every link resolved, to tell the output directory
    std::string below;     // its path below the directory named on the command line
};

// The walks of the directories among the inputs. A directory is listed in full, its
// subdirectories walked too, except hidden ones, links to directories, and the output
// directory itself; every directory met is handed to the watcher when there is one.
class FolderWalk {
public:
    FolderWalk(const Transcribe& command, Context& context, std::string resolvedOutput,
               DirectoryWatcher* watcher);

    // A file found, with its stamp.
    struct Found {
        BatchItem item;
        FileStamp stamp;
    };
    // Adds what is under `shown` to `found` (in no order) and reports a directory that cannot
    // be read (on standard error, and with --json as a FileEvent; held back until
    // releaseReports); returns how many could not be read. With `walkKnown` false a
    // subdirectory walked before is left to its own watch.
    std::size_t walk(const std::string& shown, const WalkedDirectory& where,
                     std::vector<Found>& found, bool walkKnown = true);
    // Writes the reports held back so far, and from now on each as it comes: a run tells
    // its usage errors first, before anything else is printed.
    void releaseReports();
    // The output directory, links resolved, once it is there.
    void setOutput(std::string resolved) { resolvedOutput_ = std::move(resolved); }
    // Where a directory met so far stands; nullptr for one not met.
    const WalkedDirectory* directory(const std::string& shown) const;
    // Forgets the directory `shown` and everything met below it.
    void forget(const std::string& shown);
    // The file `name` in the directory `shown` (met before) as found, when it is taken.
    std::optional<Found> file(const std::string& shown, const DirectoryEntry& entry) const;

private:
    const Transcribe& command_;
    Context& context_;
    std::string extension_;
    std::string resolvedOutput_;
    DirectoryWatcher* watcher_;
    std::map<std::string, WalkedDirectory> directories_;
    std::set<std::string> unreadable_;  // reported already
    bool holding_ = true;
    std::vector<FileEvent> held_;  // the reports held back

    // A directory that cannot be read, on standard error and with --json.
    void report(const FileEvent& unreadable) const;
};

// Which input writes which transcript, for the one pass and the watch alike. Two inputs
// whose transcripts have one path, compared ignoring case as the file systems of macOS
// compare names, clash: the first to claim it writes it, and the others cannot.
class TranscriptClaims {
public:
    explicit TranscriptClaims(const Transcribe& command) : command_(&command) {}

    // `item` claims its transcript, behind every input that claimed it before.
    void claim(const BatchItem& item);
    // `item` no longer claims its transcript: its file is gone.
    void release(const BatchItem& item);
    // Whether anything claims `item`'s transcript.
    bool claimed(const BatchItem& item) const { return claims_.count(keyOf(item)) > 0; }
    // The inputs that claim `item`'s transcript (claimed), in the order they claimed it.
    const std::vector<std::string>& claimants(const BatchItem& item) const;
    // Whether `item` writes its transcript: it claimed it first.
    bool writes(const BatchItem& item) const {
        return claimed(item) && claimants(item).front() == item.input;
    }
    // Why `item` cannot write its transcript, naming every input that claims it: "a.wav and
    // memos/a.mp3 would both write a.txt", "a.wav, a.m4a and A.MP3 would all write a.txt",
    // and, when their names kept whole tell them apart, what --keep-extension writes instead.
    std::string clashMessage(const BatchItem& item) const;

private:
    static std::string keyOf(const BatchItem& item);

    const Transcribe* command_;
    std::map<std::string, std::vector<std::string>> claims_;  // by keyOf
};

// What the inputs of a run stand for, in order: a file as named, a directory as its files
// sorted by path.
struct BatchInputs {
    std::vector<BatchItem> items;
    std::vector<std::pair<std::string, WalkedDirectory>> roots;  // the directories, as shown
    std::vector<FileStamp> stamps;  // of each item found in a directory; not of named ones
    std::size_t unreadable = 0;     // directories that could not be read
};

// Writes transcripts into the output directory, one input at a time.
class TranscriptWriter {
public:
    TranscriptWriter(const ControlClient& client, const Transcribe& command, Context& context,
                     bool cleaning, std::string directory);

    enum class Outcome { Written, Skipped, Failed };
    // Transcribes `item` into its place unless its transcript is there (and `replace` is
    // false). A failure of this file is reported as fail() reports it; what ends the run
    // (endsTheRun, a --model that fails) is thrown. Each outcome is a FileEvent.
    Outcome write(const BatchItem& item, bool replace);
    // Whether the first pass leaves `item` alone: its transcript is there and --overwrite
    // is not given. A file skipped is a FileEvent, and a note unless noteSkipped() counts it.
    bool skipsExisting(const BatchItem& item);
    // On a terminal, and not --quiet, the files skipsExisting() skipped in one line,
    // "Skipped 120 files that have transcripts"; elsewhere each had a note of its own.
    void noteSkipped();
    // Reports `item` failed with `message` ("error: " + input + ": " + message, and a
    // FileEvent); `time` as FileEvent has it.
    void fail(const BatchItem& item, const std::string& message,
              std::optional<double> time = std::nullopt);
    // The output directory, as messages name it.
    const std::string& directory() const { return directory_; }
    // The output path of `item`.
    std::string outputOf(const BatchItem& item) const { return directory_ + "/" + item.output; }
    // Clears the hidden files that runs killed outright left where these items' transcripts
    // go.
    void removeAbandonedFiles(const std::vector<BatchItem>& items);
    // Announces the next file, as "[3/10] talk.m4a" on a terminal.
    std::function<void(const BatchItem&)> beforeUpload;
    // Told that the app answered about a file, before that file's outcome is reported.
    std::function<void()> answered;

private:
    const ControlClient& client_;
    const Transcribe& command_;
    Context& context_;
    bool cleaning_;
    std::string directory_;
    std::optional<FormFields> fields_;  // only once something is to be sent
    bool countSkipped_;                 // noteSkipped() says how many, not each one
    std::size_t skipped_ = 0;
};

}  // namespace kestrova
