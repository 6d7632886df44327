#include "cli/manual.h"

#include <utf8proc.h>

#include <cstdio>
#include <vector>

#include "cli/cli_error.h"
#include "client/multipart.h"
#include "client/reply_reader.h"

namespace kestrova::cli {

namespace {

// One character, escaped for roff; `inCode` also turns dashes into minus signs so that
// options and `-` copy from the page as typed.
std::string escaped(char32_t c, bool inCode) {
    if (c == '\\') return "\\e";
    if (c == '-' && inCode) return "\\-";
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\[u%04X]", static_cast<unsigned>(c));
    return buffer;
}

std::string escapedRun(std::string_view text, bool inCode) {
    std::string out;
    auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t offset = 0, size = static_cast<utf8proc_ssize_t>(text.size());
    while (offset < size) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t n = utf8proc_iterate(bytes + offset, size - offset, &c);
        if (n <= 0) {  // not UTF-8: show the replacement character
            c = 0xFFFD;
            n = 1;
        }
        out += escaped(static_cast<char32_t>(c), inCode);
        offset += n;
    }
    return out;
}

std::string optionLabel(const Parameter& p) {
    std::string out;
    for (const auto& name : p.names) {
        if (!out.empty()) out += ", ";
        out += "\\fB" + escapedRun(name, true) + "\\fR";
    }
    if (!p.isFlag()) out += " \\fI" + escapedRun(p.valueName, false) + "\\fR";
    return out;
}

// A word of a usage line: option names bold, <value> names italic, brackets plain. It is
// not hyphenated and its blanks do not break, so an option stays whole on the line of its
// value.
std::string usageWord(const std::string& word) {
    std::string out = "\\%";
    std::size_t i = 0;
    while (i < word.size()) {
        char c = word[i];
        if (c == ' ') {
            out += "\\ ";
            ++i;
        } else if (c == '[' || c == ']' || c == '.') {
            out += c;
            ++i;
        } else if (c == '<') {
            std::size_t end = word.find('>', i);
            out += "\\fI" + escapedRun(word.substr(i + 1, end - i - 1), false) + "\\fR";
            i = end == std::string::npos ? word.size() : end + 1;
        } else {
            std::size_t end = word.find_first_of("[] <", i);
            if (end == std::string::npos) end = word.size();
            out += "\\fB" + escapedRun(word.substr(i, end - i), true) + "\\fR";
            i = end;
        }
    }
    return out;
}

std::string synopsis(const Command& command) {
    auto words = command.usageWords();  // the command's path first
    std::string out = "\\fB" + escapedRun(words.front(), true) + "\\fR";
    for (std::size_t i = 1; i < words.size(); ++i) out += " " + usageWord(words[i]);
    return out + "\n";
}

bool isHelp(const Parameter& p) {
    return p.names.back() == "--help";
}

std::string parameterText(const Parameter& p) {
    return roffText(p.helpWithDefault()) + "\n";
}

std::string commandSection(const Command& command) {
    std::string out = ".SS \"" + escapedRun(command.path(), false) + "\"\n";
    out += roffText(command.abstract()) + "\n";
    out += ".PP\n.ad l\n" + synopsis(command) + ".ad\n";
    if (!command.discussion().empty()) out += ".PP\n" + roffText(command.discussion()) + "\n";

    auto arguments = command.arguments();
    if (!arguments.empty()) {
        out += ".PP\nArguments:\n.RS\n";
        for (const Parameter* p : arguments)
            out += ".TP\n\\fI" + escapedRun(p->valueName, false) + "\\fR\n" + parameterText(*p);
        out += ".RE\n";
    }
    std::string options;
    for (const Parameter* p : command.options())
        if (!isHelp(*p)) options += ".TP\n" + optionLabel(*p) + "\n" + parameterText(*p);
    if (!options.empty()) out += ".PP\nOptions:\n.RS\n" + options + ".RE\n";

    if (command.isGroup()) {
        out += ".PP\nSubcommands:\n.RS\n";
        for (const auto& sub : command.subcommands()) {
            out += ".TP\n\\fB" + escapedRun(sub->name(), true) + "\\fR";
            if (command.defaultName() == sub->name()) out += " (default)";
            out += "\n" + roffText(sub->abstract()) + "\n";
        }
        out += ".RE\n";
    }
    return out;
}

void collectSections(const Command& command, std::string& out) {
    for (const auto& sub : command.subcommands()) {
        out += commandSection(*sub);
        collectSections(*sub, out);
    }
}

// "Control the app." -> "control the app", as NAME lines are written.
std::string nameLine(std::string abstract) {
    if (!abstract.empty() && abstract.back() == '.') abstract.pop_back();
    if (!abstract.empty() && abstract[0] >= 'A' && abstract[0] <= 'Z')
        abstract[0] = static_cast<char>(abstract[0] - 'A' + 'a');
    return abstract;
}

struct ExitStatus {
    std::int32_t code;
    const char* meaning;
};

constexpr ExitStatus kExitStatuses[] = {
    {ExitCode::success, "Success; also for help and version requests."},
    {ExitCode::failure,
     "An ordinary failure: transport, protocol or decoding trouble, or the app refused the "
     "request."},
    {ExitCode::notRunning,
     "The app is not running: nothing answers on the control socket, or the app quit before it "
     "answered."},
    {ExitCode::forbidden, "The app answered with HTTP status 403."},
    {ExitCode::usage,
     "A usage error: an unknown subcommand or option, or a missing or malformed value."},
};

// Where the socket is looked for, and where install-cli puts its link on each system.
constexpr const char* kFiles =
    ".TP\n"
    ".I ~/Library/Application Support/Kestrova/control.sock\n"
    "The app's control socket on macOS.\n"
    ".TP\n"
    ".I $XDG_DATA_HOME/Kestrova/control.sock\n"
    "The control socket on Linux when \\fBXDG_DATA_HOME\\fR is an absolute path;\n"
    "otherwise\n"
    ".IR ~/.local/share/Kestrova/control.sock .\n"
    ".TP\n"
    ".IR /usr/local/bin/kestrova \", \" /opt/homebrew/bin/kestrova\n"
    "The command link that \\fBinstall\\-cli\\fR makes on macOS, in the first of these\n"
    "directories it may write to, replacing a link that is there (a file that is not a\n"
    "link, or Homebrew's link into its Cellar or opt directory, only with\n"
    "\\fB\\-\\-force\\fR), and none when the \\fBkestrova\\fR on \\fBPATH\\fR already is\n"
    "this program;\n"
    "\\fBuninstall\\-cli\\fR removes such links when they point at Kestrova, and leaves\n"
    "Homebrew's to \\fBbrew unlink kestrova\\fR.\n"
    ".TP\n"
    ".IR /usr/local/bin/kestrova \", \" ~/.local/bin/kestrova\n"
    "The same on Linux.\n"
    ".PP\n"
    "Every subcommand that talks to the app takes \\fB\\-\\-socket\\fR \\fIpath\\fR to use another "
    "socket, and so does \\fBKESTROVA_SOCKET\\fR for all of them (see ENVIRONMENT).\n";

// What the tool reads from its environment, up to the spool's limit.
constexpr const char* kEnvironment =
    ".TP\n"
    ".B KESTROVA_SOCKET\n"
    "When set and not empty, the control socket of every subcommand not given\n"
    "\\fB\\-\\-socket\\fR, so a script can be tried against another app (the simulated\n"
    "one) unchanged.\n"
    ".TP\n"
    ".B XDG_DATA_HOME\n"
    "On Linux, the directory below which the app's control socket lies, when it is an\n"
    "absolute path (see FILES).\n"
    ".TP\n"
    ".B HOME\n"
    "The user's home directory, where the default socket path begins (see FILES), and on\n"
    "Linux where \\fBinstall\\-cli\\fR looks for \\fI\\%~/.local/bin\\fR.\n"
    ".TP\n"
    ".B COLUMNS\n"
    "The width help pages are wrapped to when standard output is a terminal (at least\n"
    "40); without it, the terminal's own width. Through a pipe help keeps to 80 columns.\n"
    ".TP\n"
    ".B TMPDIR\n"
    "Audio that \\fBtranscribe \\-\\fR reads from a pipe is held in memory up to ";
// The rest, after the limit of what a pipe may hold in memory.
constexpr const char* kEnvironmentAfterSpoolLimit =
    ";\n"
    "past that it is spooled to an unlinked file in this directory that only its owner may\n"
    "read, and sent from there (\\fI/tmp\\fR when it is not set), stopping with an error\n"
    "before that disk would have less than ";
// The rest, after the reserve a spool leaves free.
constexpr const char* kEnvironmentAfterSpoolReserve =
    " free. A file on standard input\n"
    "is sent from where it stands.\n"
    ".TP\n"
    ".B PATH\n"
    "Where \\fBdoctor\\fR looks for the \\fBkestrova\\fR a shell would run.\n";

struct Example {
    const char* what;
    std::vector<const char*> lines;
};

const std::vector<Example>& examples() {
    static const std::vector<Example> list = {
        {"The app, its model and the API server at a glance; the same as JSON for a script:",
         {"kestrova status", "kestrova status --json"}},
        {"The transcript of a file on standard output, the notes on standard error:",
         {"kestrova transcribe talk.m4a > talk.txt"}},
        {"Every recording under a folder into mirrored subtitle files; run again, it sends only "
         "what has no transcript yet:",
         {"kestrova transcribe memos --output-dir subs --format srt --model whisper-small"}},
        {"Recordings of one name (talk.wav and talk.m4a) into transcripts of their own "
         "(talk.wav.txt and talk.m4a.txt), with one JSON line per file done, skipped or failed:",
         {"kestrova transcribe memos --output-dir subs --keep-extension --json"}},
        {"A folder watched: each recording that lands in it is transcribed once it is whole, "
         "one JSON line per file for a script, until Ctrl-C:",
         {"kestrova transcribe ~/Recordings --output-dir ~/Transcripts --watch --json"}},
        {"Subtitles need a Whisper model; audio on standard input is sent under the name "
         "given, whose extension picks the decoder (see TMPDIR for a long pipe):",
         {"kestrova transcribe talk.m4a --format srt --model whisper-small",
          "cat memo.m4a | kestrova transcribe - --name memo.m4a"}},
        {"Text on standard input through the app's AI post-processing with one preset:",
         {"pbpaste | kestrova clean --preset Formal"}},
        {"A model named by part of its id or name, and an exact id downloaded with a progress "
         "bar:",
         {"kestrova models use turbo", "kestrova models download whisper-small"}},
        {"Spoken turns one after another, each a JSON line as soon as it ends, for a script "
         "to follow:",
         {"kestrova listen --follow --json"}},
        {"The speech tools for an AI agent: what Cursor's ~/.cursor/mcp.json takes to start the "
         "MCP server as a child process (claude-desktop, claude-code, vscode and codex have "
         "theirs), with this executable's absolute path:",
         {"kestrova mcp config cursor"}},
        {"Every command run from this shell against another app, such as the simulated one:",
         {"export KESTROVA_SOCKET=/tmp/kestrova-sim.sock", "kestrova status"}},
        {"Completion in the running shell, without installing:",
         {"source <(kestrova --generate-completion-script bash)",
          "kestrova --generate-completion-script fish | source"}},
    };
    return list;
}

constexpr const char* kSeeAlso =
    "\\fBkestrova help\\fR \\fIsubcommand\\fR, or \\fB\\-\\-help\\fR after any subcommand, prints "
    "the part of this page for one subcommand, fitted to the terminal.\n"
    ".PP\n"
    "The completion scripts are read by\n"
    ".BR bash (1)\n"
    "with bash-completion,\n"
    ".BR zshcompsys (1)\n"
    "and\n"
    ".BR fish (1).\n";

// "16 MiB", for a limit of whole MiB.
std::string mebibytes(std::size_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// How large a reply may be, by the limits of the endpoint table.
std::string replyLimits() {
    using ControlAPI::BodyLimits::control;
    using ControlAPI::BodyLimits::text;
    static_assert(control % (1024 * 1024) == 0 && text % (1024 * 1024) == 0,
                  "the manual names the limits in whole MiB");
    static_assert(kReplyHeaderLimit == 64 * 1024, "the manual names the header's limit");
    return ".PP\nA reply from the app may hold a header of 64 KiB and a body of " +
           mebibytes(control) + ", or " + mebibytes(text) +
           " for the text of \\fBtranscribe\\fR, \\fBclean\\fR and \\fBlisten\\fR; past "
           "its limit a reply fails at once, with exit status 1.\n";
}

}  // namespace

std::string roffText(std::string_view text) {
    std::string out;
    bool inCode = false, lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            bool paragraph = i + 1 < text.size() && text[i + 1] == '\n';
            out += paragraph ? "\n.PP\n" : "\n.br\n";
            if (paragraph) ++i;
            lineStart = true;
            continue;
        }
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        lineStart = false;
        if (c == '`') {
            out += inCode ? "\\fR" : "\\fB";
            inCode = !inCode;
            continue;
        }
        std::size_t end = text.find_first_of("\n`", i);
        if (end == std::string_view::npos) end = text.size();
        out += escapedRun(text.substr(i, end - i), inCode);
        i = end - 1;
    }
    if (inCode) out += "\\fR";
    return out;
}

std::string manualPage(const Command& root, std::string_view version, std::string_view date) {
    const std::string name = escapedRun(root.name(), false);
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

    std::string out = ".\\\" Generated from the command tree by " + name +
                      "-docs; change the commands, not this page.\n";
    out += ".TH " + upper + " 1 \"" + escapedRun(date, false) + "\" \"" + name + " " +
           escapedRun(version, false) + "\" \"User Commands\"\n";
    out += ".SH NAME\n" + name + " \\- " + roffText(nameLine(root.abstract())) + "\n";
    out += ".SH SYNOPSIS\n.B " + name + "\n.I subcommand\n.RI [ arguments ]\n.RI [ options ]\n";
    out += ".SH DESCRIPTION\n" + roffText(root.discussion()) + "\n";
    out +=
        ".PP\nResults go to standard output; progress notes and errors go to standard "
        "error.\n";
    out += replyLimits();

    out += ".SH OPTIONS\n";
    for (const Parameter* p : root.options())
        out += ".TP\n" + optionLabel(*p) + "\n" + parameterText(*p);
    out += ".PP\nEvery subcommand also takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR.\n";

    out += ".SH COMMANDS\n";
    collectSections(root, out);

    out += ".SH \"EXIT STATUS\"\n";
    for (const auto& status : kExitStatuses)
        out += ".TP\n.B " + std::to_string(status.code) + "\n" + status.meaning + "\n";
    out += ".SH ENVIRONMENT\n";
    out += kEnvironment;
    static_assert(kInputMemoryLimit % (1024 * 1024) == 0, "the manual names it in whole MiB");
    out += mebibytes(kInputMemoryLimit);
    out += kEnvironmentAfterSpoolLimit;
    static_assert(kSpoolReserve == std::uint64_t{1} << 30, "the manual names the reserve");
    out += "1 GiB";
    out += kEnvironmentAfterSpoolReserve;
    out += ".SH FILES\n";
    out += kFiles;
    out += ".SH EXAMPLES\n";
    for (const Example& example : examples()) {
        // A section begins a paragraph of its own: a .PP right after .SH is one too many.
        if (&example != &examples().front()) out += ".PP\n";
        out += roffText(example.what) + "\n.PP\n.RS\n.nf\n";
        for (const char* line : example.lines) out += "\\fB" + escapedRun(line, true) + "\\fR\n";
        out += ".fi\n.RE\n";
    }
    out += ".SH \"SEE ALSO\"\n";
    out += kSeeAlso;
    return out;
}

}  // namespace kestrova::cli
