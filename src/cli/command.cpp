#include "cli/command.h"

#include <sstream>

#include "text/unicode.h"

namespace kestrova::cli {

namespace {

constexpr std::size_t kHelpColumn = 26;

std::vector<std::string> splitNames(const std::string& names) {
    std::vector<std::string> out;
    std::stringstream stream(names);
    std::string name;
    while (std::getline(stream, name, ',')) out.push_back(name);
    return out;
}

std::string joined(const std::vector<std::string>& words, const char* separator) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += separator;
        out += word;
    }
    return out;
}

std::string longestName(const Parameter& p) { return p.names.back(); }

std::string usageWord(const Parameter& p) {
    if (p.positional) {
        std::string word = "<" + p.valueName + ">";
        if (std::holds_alternative<std::vector<std::string>*>(p.target)) word += " ...";
        return p.required ? word : "[" + word + "]";
    }
    std::string word = longestName(p);
    if (!p.isFlag()) word += " <" + p.valueName + ">";
    return p.required ? word : "[" + word + "]";
}

void appendRow(std::string& out, const std::string& label, const std::string& text) {
    std::string row = "  " + label;
    if (text.empty()) {
        out += row + "\n";
        return;
    }
    if (text::graphemeCount(row) + 2 > kHelpColumn) {
        out += row + "\n" + std::string(kHelpColumn, ' ') + text + "\n";
    } else {
        out += text::paddedRight(row, kHelpColumn) + text + "\n";
    }
}

std::string helpText(const Parameter& p) {
    std::string text = p.help;
    if (p.defaultText) text += " (default: " + *p.defaultText + ")";
    return text;
}

}  // namespace

Command::Command(std::string name, std::string abstract, std::string discussion, Command* parent)
    : name_(std::move(name)),
      abstract_(std::move(abstract)),
      discussion_(std::move(discussion)),
      parent_(parent) {}

Command& Command::subcommand(std::string name, std::string abstract, std::string discussion) {
    subcommands_.push_back(
        std::make_unique<Command>(std::move(name), std::move(abstract), std::move(discussion), this));
    return *subcommands_.back();
}

Command& Command::defaultSubcommand(std::string name) {
    default_ = std::move(name);
    return *this;
}

Parameter& Command::flag(std::string names, bool& target, std::string help) {
    Parameter p;
    p.names = splitNames(names);
    p.help = std::move(help);
    p.target = &target;
    parameters_.push_back(std::move(p));
    return parameters_.back();
}

Parameter& Command::option(std::string names, Target target, std::string valueName,
                           std::string help) {
    Parameter p;
    p.names = splitNames(names);
    p.valueName = std::move(valueName);
    p.help = std::move(help);
    p.target = target;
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
    p.target = target;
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

const Command* Command::find(std::string_view name) const {
    for (const auto& sub : subcommands_)
        if (sub->name() == name) return sub.get();
    return nullptr;
}

std::string Command::path() const { return parent_ ? parent_->path() + " " + name_ : name_; }

std::string Command::usage() const {
    std::string out = path();
    if (!subcommands_.empty()) return out + " <subcommand>";
    for (const auto& p : parameters_)
        if (p.positional) out += " " + usageWord(p);
    for (const auto& p : parameters_)
        if (!p.positional) out += " " + usageWord(p);
    return out;
}

std::string Command::help() const {
    std::string out = "OVERVIEW: " + abstract_ + "\n";
    if (!discussion_.empty()) out += "\n" + discussion_ + "\n";
    out += "\nUSAGE: " + usage() + "\n";

    bool anyArgument = false;
    for (const auto& p : parameters_) anyArgument = anyArgument || p.positional;
    if (anyArgument) {
        out += "\nARGUMENTS:\n";
        for (const auto& p : parameters_)
            if (p.positional) appendRow(out, "<" + p.valueName + ">", helpText(p));
    }

    out += "\nOPTIONS:\n";
    for (const auto& p : parameters_) {
        if (p.positional) continue;
        std::string label = joined(p.names, ", ");
        if (!p.isFlag()) label += " <" + p.valueName + ">";
        appendRow(out, label, helpText(p));
    }
    if (parent_ == nullptr) appendRow(out, "--version", "Show the version.");
    appendRow(out, "-h, --help", "Show help information.");

    if (!subcommands_.empty()) {
        out += "\nSUBCOMMANDS:\n";
        for (const auto& sub : subcommands_) {
            std::string label = sub->name();
            if (default_ && *default_ == sub->name()) label += " (default)";
            appendRow(out, label, sub->abstract());
        }
        out += "\n  See '" + path() + " <subcommand> --help' for detailed help.\n";
    }
    return out;
}

}  // namespace kestrova::cli
