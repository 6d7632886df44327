#include "commands/mcp/framing.h"

#include <algorithm>
#include <memory>

namespace kestrova::Mcp {

void LineSplitter::take(std::string_view bytes, Sink& sink) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!skipping_) {
            if (pending_.size() + piece.size() > limit_) {
                pending_.clear();
                pending_.shrink_to_fit();
                skipping_ = true;
                sink.overlong();
            } else {
                pending_.append(piece);
            }
        }
        if (end == std::string_view::npos) return;
        bytes.remove_prefix(end + 1);
        if (!skipping_) sink.line(pending_);
        pending_.clear();
        skipping_ = false;
    }
}

void LineSplitter::finish(Sink& sink) {
    if (!skipping_ && !pending_.empty()) sink.line(pending_);
    pending_.clear();
    skipping_ = false;
}

namespace {

// How deep the arrays and objects of `line` nest, read as JSON would be; a copy of a value
// goes as deep as its nesting, so a message that nests without end must not be taken.
std::size_t nesting(std::string_view line) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::string dumped(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::variant<std::monostate, Message, Refusal> readMessage(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::monostate{};
    if (nesting(line) > kNestingLimit)
        return Refusal{nullptr, ErrorCode::invalidRequest,
                       "Invalid Request: a message may nest " + std::to_string(kNestingLimit) +
                           " levels deep at most"};
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded()) return Refusal{nullptr, ErrorCode::parse, "Parse error"};
    auto invalid = [](Json id, std::string why) {
        return Refusal{std::move(id), ErrorCode::invalidRequest, "Invalid Request: " + why};
    };
    if (!message.is_object()) return invalid(nullptr, "a message must be a JSON object");
    const auto method = message.find("method");
    if (method == message.end() && (message.contains("result") || message.contains("error")))
        return std::monostate{};
    Json id = nullptr;
    const auto givenId = message.find("id");
    const bool hasId = givenId != message.end();
    if (hasId) {
        if (!givenId->is_string() && !givenId->is_number_integer())
            return invalid(nullptr, "id must be a string or an integer");
        id = *givenId;
    }
    const auto version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0")
        return invalid(id, "jsonrpc must be \"2.0\"");
    if (method == message.end() || !method->is_string())
        return invalid(id, "a request must name its method");
    const auto params = message.find("params");
    Json paramsValue = Json::object();
    if (params != message.end() && !params->is_null()) {
        if (!params->is_object()) return invalid(id, "params must be an object");
        paramsValue = std::move(*params);
    }
    Message taken;
    if (hasId) taken.id = std::move(id);
    taken.method = method->get<std::string>();
    taken.params = std::move(paramsValue);
    return taken;
}

std::string errorLine(const Json& id, const RpcError& error) {
    Json body = {{"code", error.code}, {"message", error.message}};
    if (!error.data.is_null()) body["data"] = error.data;
    return dumped({{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(body)}});
}

std::string errorLine(const Json& id, int code, const std::string& message) {
    return errorLine(id, RpcError{code, message});
}

std::string resultLine(const Json& id, Json result) {
    return dumped({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

std::string notificationLine(std::string_view method, Json params) {
    return dumped({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

void LineWriter::write(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (error_ != 0) return;
    try {
        streams_.out(line);
        streams_.out("\n");
        streams_.flush();
    } catch (const OutputError& error) {
        error_ = error.error;
    }
}

namespace {

// Encoded JSON on its way to the streams, in pieces of a bounded size.
class PieceWriter final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit PieceWriter(Streams& streams) : streams_(streams) {}
    void write_character(char c) override {
        piece_ += c;
        if (piece_.size() >= kPiece) pass();
    }
    void write_characters(const char* s, std::size_t length) override {
        piece_.append(s, length);
        if (piece_.size() >= kPiece) pass();
    }
    void pass() {
        streams_.out(piece_);
        piece_.clear();
    }

private:
    static constexpr std::size_t kPiece = 64 * 1024;
    Streams& streams_;
    std::string piece_;
};

}  // namespace

void LineWriter::write(const Json& message) {
    std::lock_guard lock(mutex_);
    if (error_ != 0) return;
    try {
        const auto pieces = std::make_shared<PieceWriter>(streams_);
        nlohmann::detail::serializer<Json> encoder(pieces, ' ', Json::error_handler_t::replace);
        encoder.dump(message, false, false, 0);
        pieces->pass();
        streams_.out("\n");
        streams_.flush();
    } catch (const OutputError& error) {
        error_ = error.error;
    }
}

int LineWriter::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace kestrova::Mcp
