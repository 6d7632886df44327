// Word wrapping for help pages, measured in terminal cells.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::text {

// Joins `words` with blanks, breaking between them so that no line is wider than
// `width`; a word longer than that stands alone on its line. Lines after the first
// start with `indent` blanks and the first line is taken to start at that column too
// (the caller has already put something in front of it). No trailing line feed.
std::string wrappedWords(const std::vector<std::string>& words, std::size_t width,
                         std::size_t indent = 0);

// The same for running text: each of its lines is wrapped at its blanks, and empty lines
// are kept, so paragraphs stay apart.
std::string wrapped(std::string_view text, std::size_t width, std::size_t indent = 0);

}  // namespace kestrova::text
