#include "cli/command.h"

#include <algorithm>

#include "text/join.h"
#include "text/unicode.h"
#include "text/wrap.h"

namespace kestrova::cli {

namespace {

// Where the help texts of options and subcommands start; narrow pages move it left so
// the texts keep room for their words.
std::size_t helpColumn(std::size_t width) {
    return std::min<std::size_t>(26, width / 3);
}

std::string longestName(const Parameter& p) {
    return p.names.back();
}

std::string usageWord(const Parameter& p) {
    if (p.positional) {
        std::string word = "<" + p.valueName + ">";
        if (p.isList()) word += " ...";
        return p.required ? word : "[" + word + "]";
    }
    std::string word = longestName(p);
    if (!p.isFlag()) word += " <" + p.valueName + ">";
    return p.required ? word : "[" + word + "]";
}

void appendRow(std::string& out, const std::string& label, const std::string& text,
               std::size_t width) {
    out += "  ";
    out += label;
    if (!text.empty()) {
        const std::size_t column = helpColumn(width);
        const std::size_t cells = 2 + text::displayWidth(label);
        if (cells + 2 > column) {
            out += '\n';
            out.append(column, ' ');
        } else {
            out.append(column - cells, ' ');
        }
        out += text::wrapped(text, width, column);
    }
    out += '\n';
}

}  // namespace

Command::Command(std::string name, std::string abstract, std::string discussion, Command* parent)
    : name_(std::move(name)),
      abstract_(std::move(abstract)),
      discussion_(std::move(discussion)),
      parent_(parent) {}

Command& Command::subcommand(std::string name, std::string abstract, std::string discussion) {
    subcommands_.push_back(std::make_unique<Command>(std::move(name), std::move(abstract),
                                                     std::move(discussion), this));
    return *subcommands_.back();
}

Command& Command::subcommand(std::string name, std::string abstract, Builder build) {
    Command& command = subcommand(std::move(name), std::move(abstract));
    command.builder_ = std::move(build);
    return command;
}

const Command& Command::built() const {
    if (builder_) {
        // Every command is made through subcommand() or by its owner as a value that is not
        // const, so filling it in here changes nothing that was declared constant.
        Builder build = std::move(builder_);
        builder_ = nullptr;
        build(const_cast<Command&>(*this));
    }
    return *this;
}

Command& Command::setDiscussion(std::string discussion) {
    discussion_ = std::move(discussion);
    return *this;
}

Command& Command::defaultSubcommand(std::string name) {
    default_ = std::move(name);
    return *this;
}

Parameter& Command::flag(std::string names, bool& target, std::string help) {
    Parameter p;
    p.names = text::split(names, ',');
    p.help = std::move(help);
    p.target = &target;
    parameters_.push_back(std::move(p));
    return parameters_.back();
}

Parameter& Command::option(std::string names, Target target, std::string valueName,
                           std::string help) {
    Parameter p;
    p.names = text::split(names, ',');
    p.valueName = std::move(valueName);
    p.help = std::move(help);
    if (const auto* choice = std::get_if<Choice>(&target)) p.choices = choice->words;
    p.target = std::move(target);
    parameters_.push_back(std::move(p));
    return parameters_.back();
}

Parameter& Command::argument(std::string name, Target target, std::string help, bool required) {
    Parameter p;
    p.names = {name};
    p.positional = true;
    p.required = required;
    p.valueName = std::move(name);
    p.help = std::move(help);
    if (const auto* choice = std::get_if<Choice>(&target)) p.choices = choice->words;
    p.target = std::move(target);
    parameters_.push_back(std::move(p));
    return parameters_.back();
}

Command& Command::validate(Check check) {
    check_ = std::move(check);
    return *this;
}

Command& Command::action(Work work) {
    work_ = std::move(work);
    return *this;
}

std::vector<const Parameter*> Command::options() const {
    built();
    static const Parameter version = [] {
        Parameter p;
        p.names = {"--version"};
        p.help = "Show the version.";
        p.target = static_cast<bool*>(nullptr);
        return p;
    }();
    static const Parameter help = [] {
        Parameter p;
        p.names = {"-h", "--help"};
        p.help = "Show help information.";
        p.target = static_cast<bool*>(nullptr);
        return p;
    }();
    std::vector<const Parameter*> out;
    for (const auto& p : parameters_)
        if (!p.positional) out.push_back(&p);
    if (parent_ == nullptr) out.push_back(&version);
    out.push_back(&help);
    return out;
}

std::vector<const Parameter*> Command::arguments() const {
    built();
    std::vector<const Parameter*> out;
    for (const auto& p : parameters_)
        if (p.positional) out.push_back(&p);
    return out;
}

const Command* Command::find(std::string_view name) const {
    built();
    for (const auto& sub : subcommands_)
        if (sub->name() == name) return sub.get();
    return nullptr;
}

std::string Command::path() const {
    return parent_ ? parent_->path() + " " + name_ : name_;
}

std::vector<std::string> Command::usageWords() const {
    built();
    std::vector<std::string> words{path()};
    if (!subcommands_.empty()) {
        const bool runs = runsWithoutSubcommand();
        words.emplace_back(default_ || runs ? "[<subcommand>]" : "<subcommand>");
        if (!runs) return words;  // else its own words follow, as a leaf's do
    }
    for (const auto& p : parameters_)
        if (p.positional) words.push_back(usageWord(p));
    for (const auto& p : parameters_)
        if (!p.positional) words.push_back(usageWord(p));
    return words;
}

std::string Command::usage() const {
    return text::joined(usageWords(), " ");
}

std::string Command::help(std::size_t width) const {
    built();
    std::string out = "OVERVIEW: " + text::wrapped(abstract_, width, 10) + "\n";
    if (!discussion_.empty()) out += "\n" + text::wrapped(discussion_, width) + "\n";
    out += "\nUSAGE: " + text::wrappedWords(usageWords(), width, 9) + "\n";

    if (!arguments().empty()) {
        out += "\nARGUMENTS:\n";
        for (const Parameter* p : arguments())
            appendRow(out, "<" + p->valueName + ">", p->helpWithDefault(), width);
    }

    out += "\nOPTIONS:\n";
    for (const Parameter* p : options()) {
        std::string label = text::joined(p->names, ", ");
        if (!p->isFlag()) label += " <" + p->valueName + ">";
        appendRow(out, label, p->helpWithDefault(), width);
    }

    if (!subcommands_.empty()) {
        out += "\nSUBCOMMANDS:\n";
        for (const auto& sub : subcommands_) {
            std::string label = sub->name();
            if (default_ && *default_ == sub->name()) label += " (default)";
            appendRow(out, label, sub->abstract(), width);
        }
        const Command* root = this;
        while (root->parent_) root = root->parent_;
        const std::string more =
            root->find("help")
                ? root->name() + " help" + path().substr(root->name().size()) + " <subcommand>"
                : path() + " <subcommand> --help";
        out += "\n  " + text::wrapped("See '" + more + "' for detailed help.", width, 2) + "\n";
    }
    return out;
}

}  // namespace kestrova::cli
