// The simulated AI clean-up: plain, deterministic rewriting that is easy to see working.
#include <array>
#include <cctype>
#include <sstream>
#include <utility>

#include "sim/speech.h"

namespace kestrova::sim {

namespace {

// Compared with a lowercased word stripped of trailing punctuation, so entries must be written
// that way to match.
constexpr std::array<std::string_view, 7> kFillers = {"um", "uh", "uhm", "er", "erm", "hmm", "mm"};

// Keys are lowercase because they are compared with the lowered word. Expansions go in as written:
// "Don't" becomes "do not", and sentences() restores the capital if the word opens a sentence.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kContractions = {{
    {"don't", "do not"},
    {"can't", "cannot"},
    {"won't", "will not"},
    {"it's", "it is"},
    {"i'm", "I am"},
    {"we're", "we are"},
    {"they're", "they are"},
    {"you're", "you are"},
    {"isn't", "is not"},
    {"that's", "that is"},
    {"let's", "let us"},
    {"gonna", "going to"},
    {"wanna", "want to"},
    {"i've", "I have"},
}};

// The cast to unsigned char matters because std::tolower is undefined for negative values, which
// bytes of non-ASCII text can be where char is signed.
std::string lowered(std::string_view word) {
    std::string out(word);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool endsSentence(char c) {
    return c == '.' || c == '!' || c == '?';
}

// Splits a word into its letters and the punctuation that trails it ("um," -> "um", ",").
std::pair<std::string, std::string> splitTrailing(const std::string& word) {
    // An apostrophe stops the scan, so "goin'," splits into "goin'" and ",". A word made only of
    // other punctuation leaves the first half empty.
    std::size_t end = word.size();
    while (end > 0 && std::ispunct(static_cast<unsigned char>(word[end - 1])) &&
           word[end - 1] != '\'')
        --end;
    return {word.substr(0, end), word.substr(end)};
}

// Each returned word is non-empty, which sentences() relies on when it calls back(). Reading with
// >> also folds runs of spaces and newlines.
std::vector<std::string> words(std::string_view text, bool formal) {
    std::istringstream stream{std::string(text)};
    std::vector<std::string> out;
    std::string word;
    while (stream >> word) {
        auto [bare, trailing] = splitTrailing(word);
        std::string key = lowered(bare);
        bool filler = false;
        for (auto f : kFillers) filler = filler || key == f;
        if (filler) {
            // A filler that ended a sentence hands its full stop to the word before it.
            if (!out.empty() && !trailing.empty() && endsSentence(trailing.back()) &&
                !endsSentence(out.back().back()))
                out.back().push_back(trailing.back());
            // The filler's other punctuation goes with it: "um, so" gives "so".
            continue;
        }
        if (formal)
            for (auto [contraction, expansion] : kContractions)
                if (key == contraction) bare = std::string(expansion);
        if (key == "i") bare = "I";
        if (key.rfind("i'", 0) == 0) bare[0] = 'I';
        out.push_back(bare + trailing);
    }
    return out;
}

// Sentences with capitals at their starts and a full stop at the end of the last.
std::vector<std::string> sentences(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    std::string current;
    for (const auto& word : list) {
        current += (current.empty() ? "" : " ") + word;
        // Only a word's last character can end a sentence, so the point in "3.5" does not split
        // one.
        if (endsSentence(word.back())) {
            out.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it is cleared before the next
            // sentence is built.
            current.clear();
        }
    }
    // Words left without an end mark lose one trailing punctuation character and gain a full stop:
    // "and so," becomes "And so."
    if (!current.empty()) {
        if (std::ispunct(static_cast<unsigned char>(current.back()))) current.pop_back();
        out.push_back(current + ".");
    }
    for (auto& sentence : out)
        sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    return out;
}

}  // namespace

std::vector<ControlAPI::ControlPreset> simulatedPresets() {
    return {
        {"clean-up", "Clean up", true, true},
        {"formal", "Formal", true, false},
        {"bullets", "Bullet points", true, false},
        {"zoe-notes", "Zo\u00eb's notes", false, false},
    };
}

std::string cleanedText(std::string_view text, std::string_view presetId) {
    auto list = sentences(words(text, presetId == "formal"));
    std::string out;
    if (presetId == "bullets" || presetId == "zoe-notes") {
        if (presetId == "zoe-notes") out = "Notes:\n";
        for (const auto& sentence : list) out += "- " + sentence + "\n";
        // Drops the last newline. With no sentences "bullets" leaves out empty, where pop_back
        // would be undefined, and "zoe-notes" gives just "Notes:".
        if (!out.empty()) out.pop_back();
        return out;
    }
    for (const auto& sentence : list) out += (out.empty() ? "" : " ") + sentence;
    return out;
}

}  // namespace kestrova::sim
