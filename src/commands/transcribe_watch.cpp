// `transcribe DIR... --output-dir OUT --watch`: one loop over what the watcher reports.
// Every file under the directories is tracked by its stamp (size and time); one whose stamp
// has held for the settle time is sent. The app going away is a state of the loop, not an
// error: the files wait, and the loop asks again every few seconds.
#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "cli/cli_error.h"
#include "cli/error_boundary.h"
#include "commands/transcribe_batch.h"
#include "protocol/record.h"

namespace kestrova {

namespace {

// One line of --json per file done or failed.
struct WatchRecord {
    std::string input;
    std::string output;
    bool ok = false;
    std::optional<std::string> error;
};
template <class F>
void describe(F& f, WatchRecord& r) {
    f("input", r.input);
    f("output", r.output);
    f("ok", r.ok);
    f("error", r.error);
}

class Watch {
public:
    Watch(const Transcribe& command, Context& context, TranscriptWriter& writer, FolderWalk& walk,
          DirectoryWatcher& watcher, const BatchInputs& inputs)
        : command_(command),
          context_(context),
          writer_(writer),
          walk_(walk),
          watcher_(watcher),
          roots_(inputs.roots),
          showLines_(!command.options.quiet && context.io.isTerminal(StandardStream::Error)) {
        // What the run without --watch would send is sent first, settled or not.
        const double settled = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < inputs.items.size(); ++i)
            tracked_.emplace(inputs.items[i].input,
                             Tracked{inputs.items[i], inputs.stamps[i], settled});
        updateStopNote();
    }

    [[noreturn]] void run() {
        double nextRescan = context_.clock.now() + period();
        for (;;) {
            sendWhatHasSettled();
            const double now = context_.clock.now();
            const DirectoryChanges changes = watcher_.wait(timeoutFrom(now, nextRescan));
            if (changes.stopSignal != 0) stop(changes.stopSignal);
            if (changes.lostTrack || context_.clock.now() >= nextRescan) {
                rescanEverything();
                nextRescan = context_.clock.now() + period();
            } else {
                for (const std::string& path : changes.paths) lookAt(path);
            }
        }
    }

private:
    enum class State { Waiting, Done, Failed };
    struct Tracked {
        BatchItem item;
        FileStamp stamp;
        double since;  // when the stamp was last seen to change
        State state = State::Waiting;
        bool written = false;  // by this run: a change replaces it
        bool seen = true;      // in the rescan under way
    };

    double period() const { return command_.poll.value_or(kRescanPeriod); }

    double timeoutFrom(double now, double nextRescan) const {
        double until = nextRescan;
        for (const auto& [input, file] : tracked_)
            if (file.state == State::Waiting) until = std::min(until, file.since + command_.settle);
        if (appAway_) until = std::max(until, retryAt_);
        return std::max(0.0, until - now);
    }

    void sendWhatHasSettled() {
        const double now = context_.clock.now();
        if (appAway_ && now < retryAt_) return;
        for (auto it = tracked_.begin(); it != tracked_.end();) {
            Tracked& file = it->second;
            if (file.state != State::Waiting || now - file.since < command_.settle) {
                ++it;
                continue;
            }
            // Still as it was seen last? One that changed meanwhile waits again.
            if (file.since > -std::numeric_limits<double>::infinity()) {
                const auto entry = context_.files.entryAt(it->first);
                if (!entry || entry->kind != DirectoryEntry::Kind::File) {
                    it = tracked_.erase(it);  // gone before it settled
                    continue;
                }
                if (!(entry->stamp == file.stamp)) {
                    file.stamp = entry->stamp;
                    file.since = now;
                    ++it;
                    continue;
                }
            }
            if (!send(file)) return;  // the app is away: nothing else goes either
            ++it;
        }
    }

    // Sends one file; false when the app did not answer.
    bool send(Tracked& file) {
        std::string failure;
        TranscriptWriter::Outcome outcome;
        try {
            outcome = writer_.write(file.item, command_.overwrite || file.written, failure);
        } catch (const ClientError& error) {
            if (error.kind != ClientError::Kind::NotRunning) throw;
            if (!appAway_) command_.options.note(context_, "Waiting for Kestrova to start...");
            appAway_ = true;
            retryAt_ = context_.clock.now() + kAppRetryPeriod;
            return false;
        }
        appAway_ = false;
        const std::string output = writer_.outputOf(file.item);
        switch (outcome) {
            case TranscriptWriter::Outcome::Written:
                file.state = State::Done;
                file.written = true;
                ++done_;
                if (showLines_)
                    context_.io.err(context_.clock.timeOfDay() + " " + file.item.input + " -> " +
                                    output + "\n");
                report({file.item.input, output, true, std::nullopt});
                break;
            case TranscriptWriter::Outcome::Skipped:
                file.state = State::Done;
                break;
            case TranscriptWriter::Outcome::Failed:
                file.state = State::Failed;  // again only once it changes
                ++failed_;
                report({file.item.input, output, false, failure});
                break;
        }
        updateStopNote();
        return true;
    }

    void report(const WatchRecord& record) {
        if (!command_.options.json) return;
        context_.io.out(ControlAPI::encode(record) + "\n");
        context_.io.flush();  // a script follows it as it happens
    }

    std::string stopNote() const {
        std::string note = "Stopped watching: " + std::to_string(done_) +
                           (done_ == 1 ? " file" : " files") + " transcribed";
        if (failed_ > 0) note += ", " + std::to_string(failed_) + " failed";
        return note + ".";
    }

    void updateStopNote() {
        watcher_.setStopNote(command_.options.quiet ? std::string() : stopNote() + "\n");
    }

    [[noreturn]] void stop(int signal) {
        command_.options.note(context_, stopNote());
        throw StoppedBySignal(signal);
    }

    void observe(const FolderWalk::Found& found) {
        const double now = context_.clock.now();
        auto [it, added] =
            tracked_.emplace(found.item.input, Tracked{found.item, found.stamp, now});
        Tracked& file = it->second;
        file.seen = true;
        if (added || file.stamp == found.stamp) return;
        file.stamp = found.stamp;
        file.since = now;
        file.state = State::Waiting;
    }

    // Forgets `path` and, for a directory, everything below it.
    void forget(const std::string& path) {
        const std::string below = path + "/";
        for (auto it = tracked_.begin(); it != tracked_.end();)
            it = it->first == path || it->first.rfind(below, 0) == 0 ? tracked_.erase(it)
                                                                     : std::next(it);
        walk_.forget(path);
    }

    void observeAll(std::vector<FolderWalk::Found>& found) {
        for (const auto& file : found) observe(file);
    }

    // One path the watcher named: a directory watched, or a name in one.
    void lookAt(const std::string& path) {
        const auto entry = context_.files.entryAt(path);
        std::vector<FolderWalk::Found> found;
        if (const WalkedDirectory* known = walk_.directory(path)) {
            if (!entry || entry->kind != DirectoryEntry::Kind::Directory) return forget(path);
            walk_.walk(path, *known, found, false);
            // Its files that are no longer listed are gone (kqueue names only the directory).
            std::set<std::string> listed;
            for (const auto& file : found) listed.insert(file.item.input);
            const std::string below = path + "/";
            for (auto it = tracked_.lower_bound(below);
                 it != tracked_.end() && it->first.rfind(below, 0) == 0;) {
                const bool inside = it->first.find('/', below.size()) == std::string::npos;
                it = inside && listed.count(it->first) == 0 ? tracked_.erase(it) : std::next(it);
            }
            return observeAll(found);
        }
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return;
        const std::string parent = path.substr(0, slash);
        const WalkedDirectory* where = walk_.directory(parent);
        if (!where) return;
        if (!entry) return forget(path);
        if (entry->kind == DirectoryEntry::Kind::Directory) {
            if (entry->name.empty() || entry->name.front() == '.') return;
            walk_.walk(path,
                       {where->resolved + "/" + entry->name,
                        where->below.empty() ? entry->name : where->below + "/" + entry->name},
                       found);
            return observeAll(found);
        }
        if (auto file = walk_.file(parent, *entry)) observe(*file);
    }

    // Every directory again, for what the kernel did not report; files no longer there are
    // forgotten. A named file is no directory's and stays as it is.
    void rescanEverything() {
        for (auto& [input, file] : tracked_) file.seen = false;
        std::vector<FolderWalk::Found> found;
        for (const auto& [shown, root] : roots_) walk_.walk(shown, root, found);
        observeAll(found);
        for (auto it = tracked_.begin(); it != tracked_.end();) {
            const bool underRoot = std::any_of(roots_.begin(), roots_.end(), [&](const auto& r) {
                return it->first.rfind(r.first + "/", 0) == 0;
            });
            it = !it->second.seen && underRoot ? tracked_.erase(it) : std::next(it);
        }
    }

    const Transcribe& command_;
    Context& context_;
    TranscriptWriter& writer_;
    FolderWalk& walk_;
    DirectoryWatcher& watcher_;
    std::vector<std::pair<std::string, WalkedDirectory>> roots_;
    bool showLines_;
    std::map<std::string, Tracked> tracked_;  // by path, so files go in a stable order
    std::size_t done_ = 0, failed_ = 0;
    bool appAway_ = false;
    double retryAt_ = 0;
};

}  // namespace

void watchFolders(const Transcribe& command, Context& context, TranscriptWriter& writer,
                  FolderWalk& walk, DirectoryWatcher& watcher, const BatchInputs& inputs) {
    Watch(command, context, writer, walk, watcher, inputs).run();
}

}  // namespace kestrova
