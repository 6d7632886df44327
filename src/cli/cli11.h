#pragma once

// The argument-parsing library, without the start-up cost of <iostream>.
//
// CLI11 includes <iostream> only to name std::cout and std::cerr: the default streams of
// App::exit and the warnings for options marked deprecated or retired, none of which the
// tool uses (its output goes through the context's streams). With libstdc++ before 13,
// <iostream> also puts a static std::ios_base::Init in every file that includes it, whose
// constructor builds the eight standard streams and the classic locale with all its facets
// before main: a tenth of the time `kestrova --version` takes. There the streams are
// declared as <iostream> declares them, and the header itself is skipped. (Later versions
// and libc++ set the streams up in the library, only when a program uses them.)
#include <version>

#if defined(__GLIBCXX__) && defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE < 13 && \
    !defined(_GLIBCXX_IOSTREAM)
#include <istream>
#include <ostream>
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
}  // namespace std
#endif

#include <CLI/CLI.hpp>
