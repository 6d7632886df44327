// `transcribe DIR... --output-dir OUT --watch`: one loop over what the watcher reports.
// Every file under the directories is tracked by its stamp (size and time); one whose stamp
// has held for the settle time is sent. The app going away is a state of the loop, not an
// error: the files wait, and the loop asks again every few seconds.
#include "commands/transcribe_watch.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "cli/cli_error.h"
#include "commands/app_away.h"
#include "protocol/record.h"

namespace kestrova {

namespace {

// What --json prints when the app goes away and when it answers again: {"app":"gone"},
// {"app":"back"}, among the lines of the files.
struct AppEvent {
    std::string app;
};
template <class F>
void describe(F& f, AppEvent& r) {
    f("app", r.app);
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
          showLines_(!command.options.quiet && context.io.isTerminal(StandardStream::Error)),
          claims_(command) {
        if (showLines_) {
            std::string shown;
            for (const auto& [root, where] : roots_) shown += (shown.empty() ? "" : ", ") + root;
            context_.io.err("Watching " + shown + " -> " + writer_.directory() +
                            " (Ctrl-C to stop)\n");
        }
        // What the run without --watch would send is sent first, settled or not. A file
        // that clashes with one before it fails as it would later, not skipped for the
        // other's transcript.
        const double settled = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < inputs.items.size(); ++i)
            track(inputs.items[i], inputs.stamps[i], settled);
        for (const BatchItem& item : inputs.items) {
            Tracked& file = tracked_.at(item.input);
            if (file.state == State::Waiting && claims_.writes(item) && writer_.skipsExisting(item))
                file.state = State::Done;
        }
        writer_.noteSkipped();
        updateStopNote();
        writer_.answered = [this] {
            if (!appAway_) return;
            appAway_ = false;
            reportApp("back");
        };
    }

    [[noreturn]] void run() {
        double nextRescan = context_.clock.now() + period();
        for (;;) {
            sendWhatHasSettled();
            stopIfAsked();
            const double now = context_.clock.now();
            const DirectoryChanges changes = watcher_.wait(timeoutFrom(now, nextRescan));
            stopIfAsked();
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
        bool clashed = false;  // failed for another's claim: sent once that one is gone
        bool written = false;  // by this run: a change replaces it
        bool seen = true;      // in the rescan under way
    };
    using Files = std::map<std::string, Tracked>;

    double period() const { return command_.poll.value_or(kRescanPeriod); }

    double timeoutFrom(double now, double nextRescan) const {
        double until = nextRescan;
        for (const auto& [input, file] : tracked_)
            if (file.state == State::Waiting) until = std::min(until, file.since + command_.settle);
        if (appAway_) until = std::max(until, retryAt_);
        return std::max(0.0, until - now);
    }

    Files::iterator track(const BatchItem& item, const FileStamp& stamp, double since) {
        auto [it, added] = tracked_.emplace(item.input, Tracked{item, stamp, since});
        if (added) claims_.claim(item);
        return it;
    }

    enum class Look { Gone, Changed, Same };
    // Whether the tracked file at `it` is still there as it was seen: the one place that finds
    // a file gone (forgotten then, `it` with it) or changed (it waits its settle time again).
    Look lookAgain(Files::iterator it) {
        Tracked& file = it->second;
        const auto entry = context_.files.entryAt(it->first);
        if (!entry || entry->kind != DirectoryEntry::Kind::File) {
            const BatchItem item = file.item;
            tracked_.erase(it);
            release(item);
            return Look::Gone;
        }
        if (entry->stamp == file.stamp) return Look::Same;
        changed(file, entry->stamp);
        return Look::Changed;
    }

    // The file of `item` is gone: the next in line for its transcript, when one failed for
    // its claim, goes now.
    void release(const BatchItem& item) {
        const bool wrote = claims_.writes(item);
        claims_.release(item);
        if (!wrote || !claims_.claimed(item)) return;
        auto heir = tracked_.find(claims_.claimants(item).front());
        if (heir == tracked_.end() || !heir->second.clashed) return;
        heir->second.clashed = false;
        heir->second.state = State::Waiting;
    }

    // Whether `it` writes its transcript, once every file ahead of it in line for it has
    // been looked at again (one gone lets its claim go).
    bool writes(Files::iterator it) {
        const BatchItem& item = it->second.item;
        if (claims_.writes(item)) return true;
        std::vector<std::string> ahead;
        for (const std::string& input : claims_.claimants(item)) {
            if (input == item.input) break;
            ahead.push_back(input);
        }
        for (const std::string& input : ahead)
            if (auto other = tracked_.find(input); other != tracked_.end()) lookAgain(other);
        return claims_.writes(item);
    }

    // `file` is seen with a new stamp: it waits its settle time from now, whatever it was.
    void changed(Tracked& file, const FileStamp& stamp) {
        file.stamp = stamp;
        file.since = context_.clock.now();
        file.state = State::Waiting;
        file.clashed = false;
    }

    // Looks again at every tracked file whose path starts with `prefix` that `which` picks.
    template <class Pick>
    void lookAgainAt(const std::string& prefix, Pick which) {
        for (auto it = tracked_.lower_bound(prefix);
             it != tracked_.end() && it->first.rfind(prefix, 0) == 0;) {
            const auto next = std::next(it);
            if (which(it->first, it->second)) lookAgain(it);
            it = next;
        }
    }

    void sendWhatHasSettled() {
        const double now = context_.clock.now();
        if (appAway_ && now < retryAt_) return;
        for (auto it = tracked_.begin(); it != tracked_.end();) {
            // Looking again may forget any file, this one among them: the next is found anew.
            const std::string input = it->first;
            Tracked& file = it->second;
            const bool due = file.state == State::Waiting && now - file.since >= command_.settle;
            // Still as it was seen last? One that changed meanwhile waits again. What the
            // first pass sends is sent as it is.
            if (due && (file.since == -std::numeric_limits<double>::infinity() ||
                        lookAgain(it) == Look::Same))
                if (!send(it)) return;  // the app is away: nothing else goes either
            it = tracked_.upper_bound(input);
        }
    }

    // Sends one file; false when the app did not answer.
    bool send(Files::iterator it) {
        Tracked& file = it->second;
        // Another file tracked before it writes the same transcript: this one fails until it
        // changes or the other is gone, and the other goes on as it is.
        if (!writes(it)) {
            writer_.fail(file.item, claims_.clashMessage(file.item));
            file.state = State::Failed;
            file.clashed = true;
            lastOutcomes_[file.item.input] = false;
            updateStopNote();
            return true;
        }
        TranscriptWriter::Outcome outcome;
        try {
            outcome = writer_.write(file.item, command_.overwrite || file.written);
        } catch (const ClientError& error) {
            if (error.kind != ClientError::Kind::NotRunning &&
                error.kind != ClientError::Kind::Quit)
                throw;
            if (!appAway_) {
                command_.options.note(context_, "Waiting for Kestrova to start...");
                reportApp("gone");
            }
            appAway_ = true;
            retryAt_ = context_.clock.now() + kAppRetryPeriod;
            return false;
        }
        switch (outcome) {
            case TranscriptWriter::Outcome::Written:
                file.state = State::Done;
                file.written = true;
                lastOutcomes_[file.item.input] = true;
                if (showLines_)
                    context_.io.err(context_.clock.timeOfDay() + " " + file.item.input + " -> " +
                                    writer_.outputOf(file.item) + "\n");
                break;
            case TranscriptWriter::Outcome::Skipped:
                file.state = State::Done;
                lastOutcomes_.erase(file.item.input);
                break;
            case TranscriptWriter::Outcome::Failed:
                file.state = State::Failed;  // again only once it changes
                lastOutcomes_[file.item.input] = false;
                break;
        }
        updateStopNote();
        return true;
    }

    // With --json, the app's coming or going as a line of its own, at once.
    void reportApp(std::string state) {
        if (!command_.options.json) return;
        context_.io.out(ControlAPI::encode(AppEvent{std::move(state)}) + "\n");
        context_.io.flush();
    }

    std::string stopNote() const {
        const auto done = static_cast<std::size_t>(
            std::count_if(lastOutcomes_.begin(), lastOutcomes_.end(),
                          [](const auto& outcome) { return outcome.second; }));
        const std::size_t failed = lastOutcomes_.size() - done;
        std::string note = "Stopped watching: " + std::to_string(done) +
                           (done == 1 ? " file" : " files") + " transcribed";
        if (failed > 0) note += ", " + std::to_string(failed) + " failed";
        return note + ".";
    }

    void updateStopNote() {
        context_.stops.setStopNote(command_.options.quiet ? std::string() : stopNote() + "\n");
    }

    void stopIfAsked() {
        const int signal = context_.stops.requested();
        if (signal == 0) return;
        command_.options.note(context_, stopNote());
        throw StoppedBySignal(signal);
    }

    void observe(const FolderWalk::Found& found) {
        const std::size_t before = tracked_.size();
        Tracked& file = track(found.item, found.stamp, context_.clock.now())->second;
        file.seen = true;
        if (tracked_.size() > before || file.stamp == found.stamp) return;
        changed(file, found.stamp);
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
            // Its files that are no longer listed may be gone (kqueue names only the directory).
            std::set<std::string> listed;
            for (const auto& file : found) listed.insert(file.item.input);
            const std::string below = path + "/";
            lookAgainAt(below, [&](const std::string& input, const Tracked&) {
                return input.find('/', below.size()) == std::string::npos &&
                       listed.count(input) == 0;
            });
            return observeAll(found);
        }
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return;
        const std::string parent = path.substr(0, slash);
        const WalkedDirectory* where = walk_.directory(parent);
        if (!where) return;
        if (!entry) return forget(path);
        if (entry->kind == DirectoryEntry::Kind::Directory) {
            // A file tracked here is gone, a directory in its place.
            lookAgainAt(path,
                        [&](const std::string& input, const Tracked&) { return input == path; });
            if (entry->name.empty() || entry->name.front() == '.') return;
            walk_.walk(path,
                       {where->resolved + "/" + entry->name,
                        where->below.empty() ? entry->name : where->below + "/" + entry->name},
                       found);
            return observeAll(found);
        }
        if (auto file = walk_.file(parent, *entry)) observe(*file);
    }

    // Nothing is at `path` any more: the directories met there are left, and the files
    // tracked there looked at again.
    void forget(const std::string& path) {
        walk_.forget(path);
        lookAgainAt(path, [&](const std::string& input, const Tracked&) {
            return input == path || input.rfind(path + "/", 0) == 0;
        });
    }

    // Every directory again, for what the kernel did not report; files no longer listed are
    // looked at again. A named file is no directory's and stays as it is.
    void rescanEverything() {
        for (auto& [input, file] : tracked_) file.seen = false;
        std::vector<FolderWalk::Found> found;
        for (const auto& [shown, root] : roots_) walk_.walk(shown, root, found);
        observeAll(found);
        lookAgainAt({}, [&](const std::string& input, const Tracked& file) {
            return !file.seen && std::any_of(roots_.begin(), roots_.end(), [&](const auto& r) {
                return input.rfind(r.first + "/", 0) == 0;
            });
        });
    }

    const Transcribe& command_;
    Context& context_;
    TranscriptWriter& writer_;
    FolderWalk& walk_;
    DirectoryWatcher& watcher_;
    std::vector<std::pair<std::string, WalkedDirectory>> roots_;
    bool showLines_;
    Files tracked_;  // by path, so files go in a stable order
    // Who writes each transcript: the files that would, in the order they were first tracked.
    TranscriptClaims claims_;
    // Each file sent, by how it fared last: transcribed (true) or failed.
    std::map<std::string, bool> lastOutcomes_;
    bool appAway_ = false;
    double retryAt_ = 0;
};

}  // namespace

void watchFolders(const Transcribe& command, Context& context, TranscriptWriter& writer,
                  FolderWalk& walk, DirectoryWatcher& watcher, const BatchInputs& inputs) {
    Watch(command, context, writer, walk, watcher, inputs).run();
}

}  // namespace kestrova
