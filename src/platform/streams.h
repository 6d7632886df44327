// Standard input, output and error: what a command reads and writes (Streams), and the
// process's own descriptors 0, 1 and 2 behind them (SystemStreams).
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

enum class StandardStream { Input, Output, Error };

// Standard output refused what was written to it (a full disk, a closed descriptor);
// `error` is the system's error number.
struct OutputError : std::exception {
    int error;
    explicit OutputError(int error_) : error(error_) {}
    const char* what() const noexcept override { return "Could not write the output"; }
};

// Standard input could not be read (a read failed, not ended); `error` is the system's
// error number. Taking what came so far for the whole input would lose the rest unseen.
struct InputError : std::exception {
    int error;
    explicit InputError(int error_) : error(error_) {}
    const char* what() const noexcept override { return "Could not read standard input"; }
};

// Text written to a terminal may hold what the app sent (names, messages, transcripts),
// so every write to one has its control characters, and the format characters a terminal
// draws as nothing, made visible (text::visibleControls): only line feed and tab pass. A
// pipe or a file gets the bytes unchanged. The tool's own text needs no other control but
// the progress bar's return to the start of the line, which has calls of its own, redraw()
// and eraseLine(); so no command has to remember any of this.
class Streams {
public:
    virtual ~Streams() = default;
    // Buffered standard output.
    void out(std::string_view text);
    // Standard error: each call is one unbuffered write, so a note shows before later output.
    void err(std::string_view text);
    // Takes standard error back to the start of its line and writes `line` there, over
    // what was drawn before.
    void redraw(std::string_view line);
    // Blanks the first `width` columns of standard error's line and returns to its start.
    void eraseLine(std::size_t width);
    // What a stop signal (SIGINT, SIGTERM, SIGHUP) is to leave on standard error until this is
    // called again: the first `blankWidth` columns of the line blanked, then `note` (if
    // any) on a line of its own; the process then ends by the signal, as it would have
    // without. A wait that draws in place calls it before each drawing.
    void leaveOnInterrupt(std::size_t blankWidth, std::string_view note);
    // Nothing is written on an interrupt any more.
    void clearInterruptNote() { setInterruptBytes({}); }
    // Standard input to its end, or one line of it (without the line feed; nullopt at end).
    virtual std::string readAll() = 0;
    virtual std::optional<std::string> readLine() = 0;
    // Standard input as an open descriptor, for input too large to read whole: a regular
    // file can be sent from where it stands, a pipe read in pieces. Stays owned here.
    virtual int inputDescriptor() = 0;
    virtual bool isTerminal(StandardStream stream) const = 0;
    // How many columns the terminal behind `stream` has; nullopt when it is no terminal or
    // does not say.
    virtual std::optional<std::size_t> terminalColumns(StandardStream) const {
        return std::nullopt;
    }
    // Sends buffered output; throws OutputError when standard output refuses it (what was
    // buffered is dropped then).
    virtual void flush() = 0;

protected:
    // The bytes as they are to go out.
    virtual void writeOut(std::string_view bytes) = 0;
    virtual void writeErr(std::string_view bytes) = 0;
    // The bytes to write to standard error on an interrupt, as they are to go out; none
    // when empty.
    virtual void setInterruptBytes(std::string bytes) = 0;
};

class SystemStreams final : public Streams {
public:
    // A standard descriptor that is closed is held open on /dev/null, the wrong way round
    // (writes and reads fail as on a closed one), so no socket can take its number and
    // receive what was meant for the terminal.
    SystemStreams();
    ~SystemStreams() override;
    std::string readAll() override;
    std::optional<std::string> readLine() override;
    int inputDescriptor() override;
    bool isTerminal(StandardStream stream) const override;
    std::optional<std::size_t> terminalColumns(StandardStream stream) const override;
    void flush() override;

protected:
    void writeOut(std::string_view bytes) override;
    void writeErr(std::string_view bytes) override;
    void setInterruptBytes(std::string bytes) override;

private:
    std::string pending_;
    mutable std::optional<bool> terminal_[3];
};

}  // namespace kestrova
