#include "text/wrap.h"

#include <algorithm>

#include "text/unicode.h"

namespace kestrova::text {

namespace {

// Lays words out one after another into `out`: a blank between two on a line, a line feed
// and the indent where the next would not fit. Every help page wraps each of its texts
// through here, so the words are views into the text rather than copies of it.
class Filler {
public:
    Filler(std::string& out, std::size_t width, std::size_t indent)
        : out_(out), room_(width > indent ? width - indent : 1), indent_(indent) {}

    void add(std::string_view word) {
        if (word.empty()) return;
        const std::size_t size = displayWidth(word);
        if (used_ == 0) {
            used_ = size;
        } else if (used_ + 1 + size > room_) {
            out_ += '\n';
            out_.append(indent_, ' ');
            used_ = size;
        } else {
            out_ += ' ';
            used_ += 1 + size;
        }
        out_ += word;
    }

private:
    std::string& out_;
    std::size_t room_, indent_;
    std::size_t used_ = 0;
};

}  // namespace

std::string wrappedWords(const std::vector<std::string>& words, std::size_t width,
                         std::size_t indent) {
    std::string out;
    Filler filler(out, width, indent);
    for (const auto& word : words) filler.add(word);
    return out;
}

std::string wrapped(std::string_view text, std::size_t width, std::size_t indent) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (start > 0) {
            // A line break before each line after the first, and the indent before its
            // words when it has any.
            const std::size_t next = text.find_first_not_of(' ', start);
            out += '\n';
            if (next < end) out.append(indent, ' ');
        }
        Filler filler(out, width, indent);
        for (std::size_t word = start; word <= end;) {
            const std::size_t blank = std::min(text.find(' ', word), end);
            filler.add(text.substr(word, blank - word));
            word = blank + 1;
        }
        if (end == text.size()) return out;
        start = end + 1;
    }
}

}  // namespace kestrova::text
