#include "platform/streams.h"
#include "text/terminal_safe.h"

namespace kestrova {

namespace {

// Text without controls goes out as it is, without a copy.
template <class Write>
void writeShown(bool terminal, std::string_view text, Write write) {
    if (terminal && text::hasControls(text))
        write(text::visibleControls(text));
    else
        write(text);
}

}  // namespace

void Streams::out(std::string_view text) {
    writeShown(isTerminal(StandardStream::Output), text,
               [this](std::string_view bytes) { writeOut(bytes); });
}

void Streams::err(std::string_view text) {
    writeShown(isTerminal(StandardStream::Error), text,
               [this](std::string_view bytes) { writeErr(bytes); });
}

void Streams::redraw(std::string_view line) {
    writeShown(isTerminal(StandardStream::Error), line, [this](std::string_view bytes) {
        std::string drawn = "\r";
        drawn.append(bytes);
        writeErr(drawn);
    });
}

void Streams::eraseLine(std::size_t width) {
    writeErr("\r" + std::string(width, ' ') + "\r");
}

void Streams::leaveOnInterrupt(std::size_t blankWidth, std::string_view note) {
    std::string bytes;
    if (blankWidth > 0) bytes = "\r" + std::string(blankWidth, ' ') + "\r";
    if (!note.empty()) {
        writeShown(isTerminal(StandardStream::Error), note,
                   [&bytes](std::string_view shown) { bytes.append(shown); });
        bytes += "\n";
    }
    setInterruptBytes(std::move(bytes));
}

}  // namespace kestrova
