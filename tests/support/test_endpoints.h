// Endpoints of the fake app's own paths, for tests of the client's typed calls.
#pragma once

#include <string_view>

#include "protocol/endpoints.h"

namespace kestrova::testing {

// A GET as reads are made: 200 only, the ordinary time-out and body limit.
template <class Record>
constexpr ControlAPI::Endpoint<ControlAPI::NoBody, Record> getting(std::string_view path) {
    return {ControlAPI::Method::GET, path, ControlAPI::Accepts::Status200,
            ControlAPI::Timeouts::ordinary, ControlAPI::BodyLimits::control};
}

// A POST of a record as actions are made: any 2xx, the ordinary time-out and body limit.
template <class Request, class Record>
constexpr ControlAPI::Endpoint<Request, Record> posting(std::string_view path) {
    return {ControlAPI::Method::POST, path, ControlAPI::Accepts::Any2xx,
            ControlAPI::Timeouts::ordinary, ControlAPI::BodyLimits::control};
}

}  // namespace kestrova::testing
