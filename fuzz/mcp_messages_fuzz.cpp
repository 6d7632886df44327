// The MCP server's reading of its input: bytes cut into lines, whole or in pieces (their
// size taken from the first byte), under a small limit and under the real one, and each
// line read as a message. However the bytes come, the lines are the same; no line holds a
// line feed or passes its limit; without an overlong line, the lines are the input again;
// each line is nothing (blank, or a response), a message or a refusal, and the reply to a refusal
// is one line of JSON-RPC with the refusal's code.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "commands/mcp/server.h"

using namespace kestrova;

namespace {

constexpr std::string_view kOverlong = "\n<overlong>\n";

struct Lines final : Mcp::LineSplitter::Sink {
    std::vector<std::string> taken;
    void line(std::string_view text) override { taken.emplace_back(text); }
    void overlong() override { taken.emplace_back(kOverlong); }
};

std::vector<std::string> split(std::string_view input, std::size_t limit, std::size_t piece) {
    Lines lines;
    Mcp::LineSplitter splitter(limit);
    for (std::size_t at = 0; at < input.size(); at += piece)
        splitter.take(input.substr(at, piece), lines);
    splitter.finish(lines);
    return lines.taken;
}

void checkMessage(const std::string& line) {
    const auto read = Mcp::readMessage(line);
    if (const auto* message = std::get_if<Mcp::Message>(&read)) {
        FUZZ_REQUIRE(!message->id || message->id->is_string() || message->id->is_number_integer());
        FUZZ_REQUIRE(message->params.is_object());
        return;
    }
    const auto* refusal = std::get_if<Mcp::Refusal>(&read);
    if (refusal == nullptr) {
        // Nothing to answer: a blank line, or a response (which names no method).
        if (line.find_first_not_of(" \t\r") == std::string::npos) return;
        const auto parsed = ControlAPI::Json::parse(line, nullptr, false);
        FUZZ_REQUIRE(parsed.is_object() && !parsed.contains("method") &&
                     (parsed.contains("result") || parsed.contains("error")));
        return;
    }
    FUZZ_REQUIRE(refusal->code == Mcp::ErrorCode::parse ||
                 refusal->code == Mcp::ErrorCode::invalidRequest);
    const std::string reply = Mcp::errorLine(refusal->id, refusal->code, refusal->message);
    FUZZ_REQUIRE(reply.find('\n') == std::string::npos);
    const auto parsed = ControlAPI::Json::parse(reply, nullptr, false);
    FUZZ_REQUIRE(parsed.is_object());
    FUZZ_REQUIRE(parsed["jsonrpc"] == "2.0");
    FUZZ_REQUIRE(parsed["error"]["code"] == refusal->code);
    FUZZ_REQUIRE(parsed["id"].is_null() || parsed["id"].is_string() ||
                 parsed["id"].is_number_integer());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (std::size_t limit : {std::size_t{24}, Mcp::kLineLimit}) {
        const auto lines = split(input, limit, input.size() + 1);
        FUZZ_REQUIRE(split(input, limit, piece) == lines);
        std::string joined;
        bool overlong = false;
        for (const std::string& line : lines) {
            if (line == kOverlong) {
                overlong = true;
                continue;
            }
            FUZZ_REQUIRE(line.find('\n') == std::string::npos);
            FUZZ_REQUIRE(line.size() <= limit);
            joined += line + "\n";
        }
        if (!overlong) {
            std::string whole(input);
            if (!whole.empty() && whole.back() != '\n') whole += '\n';
            // A last empty line without its line feed is no line.
            FUZZ_REQUIRE(joined == whole);
        }
        if (limit == Mcp::kLineLimit)
            for (const std::string& line : lines)
                if (line != kOverlong) checkMessage(line);
    }
    return 0;
}
