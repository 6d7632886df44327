// What bash, zsh and fish offer when tab is pressed at the end of a command line, asked
// of the real shells. Header-only: used by the completion and install tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_app.h"
#include "support/process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kestrova::testing {

// The full path of a program found on PATH, or "" when there is none.
inline std::string programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

inline void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// This process's environment with `changes` ("NAME=value") put in, in order: a later
// change of a name replaces an earlier one.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.emplace_back(*e);
    for (const auto& change : changes) {
        const std::string name = change.substr(0, change.find('=') + 1);
        std::erase_if(out, [&](const std::string& entry) { return entry.rfind(name, 0) == 0; });
        out.push_back(change);
    }
    return out;
}

// The offers as words, sorted: fish repeats an "--option=" prefix and shells differ on a
// trailing slash after a directory, so both are dropped.
inline std::vector<std::string> offerWords(const std::string& output, const std::string& line) {
    std::string current = line.substr(line.find_last_of(' ') + 1);
    std::string prefix = current.find('=') == std::string::npos
                             ? std::string()
                             : current.substr(0, current.find('=') + 1);
    std::vector<std::string> words;
    std::stringstream lines(output);
    std::string word;
    while (std::getline(lines, word)) {
        word = word.substr(0, word.find('\t'));  // fish appends a description
        if (!prefix.empty() && word.rfind(prefix, 0) == 0) word = word.substr(prefix.size());
        if (word.size() > 1 && word.back() == '/') word.pop_back();
        if (!word.empty()) words.push_back(word);
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// `reply` as bash reads it on the line: quotes and backslashes taken off. bash puts a
// reply on the line as it stands, so the script quotes each word it offers (but a file
// name, which bash quotes, and the names here have nothing to quote).
inline std::string readAsBash(const std::string& reply) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < reply.size(); ++i) {
        const char c = reply[i];
        if (quote == '\'' && c != '\'') {
            out += c;
        } else if (quote && c == quote) {
            quote = 0;
        } else if (c == '\\' && i + 1 < reply.size() &&
                   (!quote || std::string_view("$`\"\\").find(reply[i + 1]) != std::string::npos)) {
            out += reply[++i];
        } else if (!quote && (c == '\'' || c == '"')) {
            quote = c;
        } else {
            out += c;
        }
    }
    return out;
}

// A UTF-8 locale of this system ("" when it has none): Debian always has C.UTF-8, macOS
// names it after a language.
inline std::string utf8Locale() {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        try {
            [[maybe_unused]] const std::locale available(name);
            return name;
        } catch (const std::runtime_error&) {
        }
    }
    return {};
}

// A place for the shells to run in: an isolated home, a directory of files to offer, and
// a UTF-8 locale whatever the caller's, since the shells quote and measure what they put
// on the line by it (in the C locale "ë" is two bytes to escape).
struct ShellScene {
    TempDir dir;
    std::string home = dir.file("home"), files = dir.file("files");
    std::string locale = utf8Locale();
    std::vector<std::string> environment;  // changes to the environment, "NAME=value"
    std::string errors;                    // what the shells wrote on standard error so far

    ShellScene() {
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(files);
        writeFile(files + "/talk.m4a", "");
        writeFile(files + "/notes.txt", "");
        if (locale.empty()) ADD_FAILURE() << "this system has no UTF-8 locale for the shells";
    }
    std::vector<std::string> env() const {
        std::vector<std::string> changes{"LC_ALL=" + locale};  // unless a test sets its own
        changes.insert(changes.end(), environment.begin(), environment.end());
        changes.push_back("HOME=" + home);
        changes.push_back("XDG_CONFIG_HOME=" + home + "/.config");
        return environmentWith(changes);
    }
};

// `setup` is shell code that makes the completion known (source a script, or nothing to
// rely on the shell's own lookup). Each returns the sorted offers, or the shell's error
// output as the only element when it failed.
// With `bashCompletion` false the bash-completion package is not loaded, as in a bash
// that only sourced the script.
inline std::vector<std::string> bashOffers(ShellScene& scene, const std::string& setup,
                                           const std::string& line, bool bashCompletion = true) {
    // bash-completion where Debian puts it, or Homebrew on macOS.
    const std::string loader = R"bash(
for loader in /usr/share /opt/homebrew/share /usr/local/share; do
    loader=$loader/bash-completion/bash_completion
    [[ -r $loader ]] && { source "$loader"; break; }
done
)bash";
    const std::string script = (bashCompletion ? loader : "") + setup +
                               R"bash(
cd "$2" || exit 1
COMP_LINE=$1 COMP_POINT=${#1}
# Split the line as bash does for completion: at blanks outside quotes and backslash
# escapes, which stay in the words, and around each '='.
COMP_WORDS=() word='' quote=''
for ((i = 0; i < ${#1}; i++)); do
    c=${1:i:1}
    if [[ -n $quote ]]; then
        word+=$c
        [[ $c == "$quote" ]] && quote=''
    elif [[ $c == "\\" ]]; then
        word+=$c${1:i+1:1}
        ((i++))
    elif [[ $c == [\"\'] ]]; then
        word+=$c quote=$c
    elif [[ $c == [\ =] ]]; then
        [[ -n $word ]] && COMP_WORDS+=("$word")
        [[ $c == = ]] && COMP_WORDS+=('=')
        word=''
    else
        word+=$c
    fi
done
COMP_WORDS+=("$word")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
registration=$(complete -p kestrova 2>/dev/null) || { _completion_loader kestrova; registration=$(complete -p kestrova); } || exit 1
function=${registration#*-F }
function=${function%% *}
COMPREPLY=()
"$function" kestrova "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)bash";
    auto result = runProcess(programOnPath("bash"),
                             {"--norc", "--noprofile", "-c", script, "bash", line, scene.files}, {},
                             scene.env());
    scene.errors += result.err;
    if (result.status != 0) return {"bash failed: " + result.err};
    std::string read;
    std::stringstream replies(result.out);
    for (std::string reply; std::getline(replies, reply);) read += readAsBash(reply) + "\n";
    return offerWords(read, line);
}

// zsh code for the drivers of a shell on a pseudo-terminal (the session "shell"):
// `await PATTERN` reads what the session writes into $out, carriage returns dropped,
// until $out matches PATTERN, for a minute of silence at most (a loaded machine can take
// seconds to start a shell and its completion system).
// `finish` ends the session as a user would, with exit, and waits for the shell to go:
// taken away while it still reads, the terminal would fail its read with an error.
inline constexpr const char* kShellSession = R"(
zmodload zsh/zpty zsh/zselect || exit 3
await() {
    out=''
    integer waited=0
    while (( waited < 6000 )); do
        if zpty -rt shell chunk; then
            out+=${chunk//$'\r'}
            [[ $out == $~1 ]] && return
        else
            zselect -t 1
            (( waited++ ))
        fi
    done
    return 1
}
finish() {
    zpty -w shell 'exit'
    integer waited=0
    while zpty -t shell && (( waited < 6000 )); do
        zpty -rt shell chunk || { zselect -t 1; (( waited++ )) }
    done
    zpty -d shell
}
)";

// For zsh, one session answers every line in turn, since starting one is slow.
inline std::vector<std::vector<std::string>> zshOffers(ShellScene& scene,
                                                       const std::string& fpathDir,
                                                       const std::vector<std::string>& lines) {
    // An interactive zsh on a pseudo-terminal, with compadd wrapped to print what it is
    // given (after matching), and tab bound to complete and then print a mark.
    const std::string script = std::string(kShellSession) + R"(
cd "$2" || exit 1
fpath_dir=$1 errors=$3
shift 3
zpty shell zsh -f -i
# The line editor keeps to the terminal, so what the session writes on standard error
# can go to a file of its own.
zpty -w shell "exec 2>>${(q)errors}"
zpty -w shell "PROMPT='' RPROMPT=''; fpath=(${(q)fpath_dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "bindkey -e; zstyle ':completion:*' list-grouped false; zstyle ':completion:*' insert-tab false"
zpty -w shell 'compadd() {
    if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
    local -a offered
    builtin compadd -O offered "$@"
    (( $#offered )) && print -rl -- "${:-OFF}ER:"${^offered}
    builtin compadd "$@"
}'
zpty -w shell 'complete-and-mark() { zle complete-word; print -r -- "${:-DO}NE:" }'
zpty -w shell 'zle -N complete-and-mark; bindkey "^I" complete-and-mark'
for line in "$@"; do
    zpty -w -n shell "$line"$'\t'
    await '*DONE:*'
    print -r -- "$out" | sed -n 's/.*OFFER://p'
    print -r -- "LINE-END"
    zpty -w -n shell $'\x15'  # empty the line for the next one
done
finish
)";
    const std::string errors = scene.dir.file("zsh-errors");
    std::vector<std::string> args{"-f", "-c", script, "zsh", fpathDir, scene.files, errors};
    args.insert(args.end(), lines.begin(), lines.end());
    auto result = runProcess(programOnPath("zsh"), args, {}, scene.env());
    scene.errors += result.err;
    if (std::ifstream written(errors); written) {
        scene.errors += std::string(std::istreambuf_iterator<char>(written), {});
        std::filesystem::remove(errors);
    }
    std::vector<std::vector<std::string>> offers;
    std::size_t start = 0;
    for (const auto& line : lines) {
        std::size_t end = result.out.find("LINE-END\n", start);
        if (result.status != 0 || end == std::string::npos) {
            offers.push_back({"zsh failed: " + result.err});
            continue;
        }
        offers.push_back(offerWords(result.out.substr(start, end - start), line));
        start = end + 9;
    }
    return offers;
}

inline std::vector<std::string> zshOffers(ShellScene& scene, const std::string& fpathDir,
                                          const std::string& line) {
    return zshOffers(scene, fpathDir, std::vector<std::string>{line}).front();
}

inline std::vector<std::string> fishOffers(ShellScene& scene, const std::string& setup,
                                           const std::string& line) {
    auto result = runProcess(
        programOnPath("fish"),
        {"-c", (setup.empty() ? "" : setup + "; ") + "cd $argv[2]; and complete -C $argv[1]", line,
         scene.files},
        {}, scene.env());
    scene.errors += result.err;
    if (result.status != 0) return {"fish failed: " + result.err};
    return offerWords(result.out, line);
}

// The shells as a user runs them, at a terminal, for what only the line editor does:
// quoting what it puts on the line.
enum class InteractiveShell { bash, bashWithBashCompletion, zsh, fish };

inline std::string name(InteractiveShell shell) {
    switch (shell) {
        case InteractiveShell::bash:
            return "bash";
        case InteractiveShell::bashWithBashCompletion:
            return "bash with bash-completion";
        case InteractiveShell::zsh:
            return "zsh";
        case InteractiveShell::fish:
            return "fish";
    }
    return {};
}

// For GoogleTest, which names a test's parameter with it.
inline void PrintTo(InteractiveShell shell, std::ostream* out) {
    *out << name(shell);
}

// How to start `shell` interactively, and the code that readies it: `script` loaded (for
// zsh, the directory holding it goes on its fpath), no prompt, a key (Ctrl-G) bound to
// print the line after a mark, and `kestrova` a function that prints each of its arguments
// on a line of its own after a mark, then an end mark, so that running the line shows the
// words the shell reads from it. The scripts ask the tool itself with `command`, which
// passes the function by.
struct InteractiveSetup {
    std::string start, setup;
};

inline InteractiveSetup interactiveSetup(InteractiveShell shell, const std::string& script) {
    std::string start, setup;
    switch (shell) {
        case InteractiveShell::bash:
        case InteractiveShell::bashWithBashCompletion:
            start = "bash --norc --noprofile -i";
            if (shell == InteractiveShell::bashWithBashCompletion)
                setup =
                    "for loader in /usr/share /opt/homebrew/share /usr/local/share; do\n"
                    "    loader=$loader/bash-completion/bash_completion\n"
                    "    [[ -r $loader ]] && { source \"$loader\"; break; }\n"
                    "done\n";
            setup += "PS1=''\nsource '" + script +
                     "'\nbind -x '\"\\C-g\": printf \"%s%s\\n\" TYP \"ED:$READLINE_LINE\"'\n"
                     "kestrova() { for a; do printf 'ARG:%s\\n' \"$a\"; done; "
                     "echo ARGS-DONE; }\n";
            break;
        case InteractiveShell::zsh:
            start = "zsh -f -i";
            setup = "PROMPT='' RPROMPT=''\nfpath=('" +
                    std::filesystem::path(script).parent_path().string() +
                    "' $fpath)\nautoload -Uz compinit\ncompinit -u -D\nbindkey -e\n"
                    "typed() { print -r -- \"${:-TYP}ED:$BUFFER\" }\nzle -N typed\n"
                    "bindkey '^G' typed\n"
                    "kestrova() { for a; do print -r -- \"ARG:$a\"; done; echo ARGS-DONE }\n";
            break;
        case InteractiveShell::fish:
            start = "fish --no-config -i";
            setup = "function fish_prompt; end\nsource '" + script +
                    "'\nbind \\cg 'echo TYP(echo ED):(commandline)'\n"
                    "function kestrova; for a in $argv; printf 'ARG:%s\\n' $a; end; "
                    "echo ARGS-DONE; end\n";
            break;
    }
    return {start, setup};
}

// A line after one tab at its end, and the words the shell read from it when it ran.
struct TabbedLine {
    std::string line;
    std::vector<std::string> words;  // {"(it did not run)"} when the shell waited for more
};

// Each of `lines` typed and completed by one tab, in an interactive shell on a
// pseudo-terminal that has loaded `script`, and then, if `run`, run (`kestrova` being a
// function there, which runs nothing but shows the words), else emptied for the next.
inline std::vector<TabbedLine> tabbedLines(const ShellScene& scene, InteractiveShell shell,
                                           const std::string& script,
                                           const std::vector<std::string>& lines, bool run) {
    const auto [start, setup] = interactiveSetup(shell, script);
    const std::string setupFile = scene.dir.file("interactive-setup");
    writeFile(setupFile, setup);
    // Each line is typed, then a tab and the key; what follows the mark is the line. A
    // line run that leaves a quote open waits for the rest: Ctrl-C gives it up.
    const std::string driver = std::string(kShellSession) + R"(
cd "$1" || exit 1
start=$2 setup=$3 run=$4
shift 4
zpty shell "$start" || exit 4
zpty -w shell "source ${(q)setup}"
for line in "$@"; do
    zpty -w -n shell "$line"$'\t\x07'
    await "*TYPED:*"$'\n'"*"
    out=${out##*TYPED:}
    print -r -- "LINE:${out%%$'\n'*}"
    if (( ! run )); then
        zpty -w -n shell $'\x15'
        continue
    fi
    zpty -w -n shell $'\r'
    if await "*ARGS-DONE"$'\n'"*"; then
        # Before what the function prints, a shell may set the terminal's title.
        got=(${(M)${(f)out}:#*ARG:*})
        (( $#got )) && print -rl -- "ARG:"${^got#*ARG:}
    else
        print -r -- "STUCK:"
        zpty -w -n shell $'\x03'
        zpty -w -n shell $'kestrova\r'
        await "*ARGS-DONE"$'\n'"*"
    fi
done
finish
)";
    std::vector<std::string> args{"-f",        "-c",  driver,    "zsh",
                                  scene.files, start, setupFile, run ? "1" : "0"};
    args.insert(args.end(), lines.begin(), lines.end());
    auto result = runProcess(programOnPath("zsh"), args, {}, scene.env());
    std::vector<TabbedLine> after;
    std::stringstream printed(result.out);
    for (std::string line; std::getline(printed, line);) {
        if (line.rfind("LINE:", 0) == 0) {
            after.push_back({line.substr(5), {}});
        } else if (after.empty()) {
            continue;
        } else if (line.rfind("ARG:", 0) == 0) {
            after.back().words.push_back(line.substr(4));
        } else if (line == "STUCK:") {
            after.back().words = {"(it did not run)"};
        }
    }
    if (result.status != 0 || after.size() != lines.size())
        return {{"the shell failed: " + result.out + result.err, {}}};
    return after;
}

// The command line as it stands after one tab at the end of each of `lines`.
inline std::vector<std::string> linesAfterTab(const ShellScene& scene, InteractiveShell shell,
                                              const std::string& script,
                                              const std::vector<std::string>& lines) {
    std::vector<std::string> after;
    for (const auto& tabbed : tabbedLines(scene, shell, script, lines, false))
        after.push_back(tabbed.line);
    return after;
}

}  // namespace kestrova::testing
