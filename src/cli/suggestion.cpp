/*
 * Finds the known name nearest to a mistyped word and words the error messages around it. The
 * three message builders each gather the names valid at their place and pass them to one matcher,
 * which tries edit distance first and falls back to an unambiguous beginning. When the matcher
 * finds nothing, the message goes out without a suggestion. Nothing is kept between calls.
 */
#include "cli/suggestion.h"

#include <algorithm>

#include "text/join.h"
#include "text/number.h"
#include "text/unicode.h"

namespace kestrova::cli {

namespace {

// Optimal string alignment distance over bytes; names are ASCII words.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the number of edits that turn the first i bytes of `a` into the first j of `b`.
    // The extra row and column stand for the empty prefix.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two neighbours that match crosswise cost one edit on top of the state before both.
            // "stauts" against "status" is thus 1 rather than 2. The tests on i and j come first
            // because they keep the i - 2 and j - 2 lookups in range.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// Counts what follows the leading dashes, so "--jsn" has 3 letters and a word of dashes alone has
// 0.
std::size_t letterCount(std::string_view word) {
    std::size_t dashes = word.find_first_not_of('-');
    return dashes == std::string_view::npos ? 0 : word.size() - dashes;
}

}  // namespace

std::optional<std::string> nearestName(std::string_view typed,
                                       const std::vector<std::string>& candidates) {
    const std::string word = text::lowercased(typed);
    // Integer division: "jsn" allows 1 wrong letter, "stauts" 2, and a word under three letters 0,
    // which leaves only a match that ignores case.
    const std::size_t allowed = letterCount(word) / 3;

    std::optional<std::string> best;
    // One above the limit, so the strict comparison below both enforces the limit and lets the
    // earliest of equal candidates stay.
    std::size_t bestDistance = allowed + 1;
    // Candidates are compared as lower case too, so a model id's capitals are no misses.
    std::vector<std::string> lowered;
    lowered.reserve(candidates.size());
    for (const auto& candidate : candidates) lowered.push_back(text::lowercased(candidate));
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string& candidate = candidates[i];
        std::size_t distance = editDistance(word, lowered[i]);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    if (best) return best;

    // A single letter, or dashes alone, says too little to pick a name by its beginning.
    if (letterCount(word) < 2) return std::nullopt;
    std::optional<std::string> begun;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // `lowered` runs parallel to `candidates`: the match is made on the lower-case copy, while
        // the spelling returned is the candidate's own.
        if (lowered[i].rfind(word, 0) != 0) continue;
        if (begun) return std::nullopt;  // more than one: no guess
        begun = candidates[i];
    }
    return begun;
}

namespace {

std::string withSuggestion(std::string message, std::string_view typed,
                           const std::vector<std::string>& candidates) {
    if (auto near = nearestName(typed, candidates)) message += " Did you mean '" + *near + "'?";
    return message;
}

// The whole word must parse, so "-5" is a number but "-5x" is not. This lets negative numbers pass
// as values rather than options.
bool isNumber(std::string_view word) {
    double value = 0;
    auto [end, ec] = text::parseDouble(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size();
}

}  // namespace

std::string unknownSubcommand(const Command& group, std::string_view word) {
    std::vector<std::string> names;
    for (const auto& sub : group.subcommands()) names.push_back(sub->name());
    return withSuggestion("Unknown subcommand '" + std::string(word) + "'.", word, names);
}

std::string unknownChoice(std::string_view value, const std::vector<std::string>& choices,
                          std::string_view noun) {
    // "start, stop, toggle or cancel"
    std::string listed;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) listed += i + 1 == choices.size() ? " or " : ", ";
        listed += choices[i];
    }
    // The empty test must come first, since front() may not be called on an empty noun.
    const char* article =
        !noun.empty() && std::string_view("aeiou").find(noun.front()) != std::string_view::npos
            ? "an "
            : "a ";
    std::string message =
        "'" + std::string(value) + "' is not " + article + std::string(noun) + "; use " + listed;
    // The list carries no full stop of its own, so the one before the question is added here, and
    // a message without a suggestion ends at the last choice.
    if (auto near = nearestName(value, choices)) message += ". Did you mean '" + *near + "'?";
    return message;
}

std::optional<std::string> unknownOption(const Command& command,
                                         const std::vector<std::string>& words) {
    std::vector<std::string> names;
    const auto options = command.options();
    auto known = [&](std::string_view name) -> const Parameter* {
        for (const Parameter* p : options)
            for (const auto& n : p->names)
                if (n == name) return p;
        return nullptr;
    };
    for (const Parameter* p : options)
        for (const auto& n : p->names) names.push_back(n);

    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") break;
        // The length test lets a lone "-" through as an ordinary word and makes reading word[1]
        // below valid.
        if (word.size() < 2 || word[0] != '-' || isNumber(word)) continue;
        const std::size_t equals = word.find('=');
        // "--format=json" is looked up as "--format". Without an equals sign, substr takes the
        // word whole.
        const std::string name = word.substr(0, equals);
        if (const Parameter* p = known(name)) {
            // The value is stepped over unread, so one that starts with a dash is not taken for an
            // option, nor a "--" in that place for the end of options. If the value is missing,
            // the index passes the end and the loop stops.
            if (!p->isFlag() && equals == std::string::npos) ++i;  // its value
            continue;
        }
        // A cluster of one-letter flags ("-qy").
        bool cluster = word[1] != '-' && equals == std::string::npos;
        // "-qy" passes when both "-q" and "-y" are known flags; the first letter that is unknown
        // or takes a value ends the check.
        for (std::size_t k = 1; cluster && k < word.size(); ++k) {
            const Parameter* p = known(std::string{'-', word[k]});
            cluster = p && p->isFlag();
        }
        if (cluster) continue;
        return withSuggestion("Unknown option '" + name + "'.", name, names);
    }
    return std::nullopt;
}

}  // namespace kestrova::cli
