#include "text/wrap.h"

#include "text/join.h"
#include "text/unicode.h"

namespace kestrova::text {

std::string wrappedWords(const std::vector<std::string>& words, std::size_t width,
                         std::size_t indent) {
    const std::size_t room = width > indent ? width - indent : 1;
    std::string out;
    std::size_t used = 0;
    for (const auto& word : words) {
        if (word.empty()) continue;
        std::size_t size = displayWidth(word);
        if (used == 0) {
            out += word;
            used = size;
        } else if (used + 1 + size > room) {
            out += "\n" + std::string(indent, ' ') + word;
            used = size;
        } else {
            out += " " + word;
            used += 1 + size;
        }
    }
    return out;
}

std::string wrapped(std::string_view text, std::size_t width, std::size_t indent) {
    std::string out;
    bool first = true;
    for (const auto& line : split(text, '\n')) {
        std::string body = wrappedWords(split(line, ' '), width, indent);
        if (!first) out += body.empty() ? "\n" : "\n" + std::string(indent, ' ');
        out += body;
        first = false;
    }
    return out;
}

}  // namespace kestrova::text
