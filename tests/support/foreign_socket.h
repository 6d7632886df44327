// A socket that another user listens on, for what the tool must refuse to talk to. Serving
// as another user takes root: the socket is bound here and listened on by a child that gave
// up root first, which is whose socket it then is.
#pragma once

#include <string>

namespace kestrova::testing {

class ForeignSocket {
public:
    static constexpr unsigned kNobody = 65534;

    // Only as root; check canServe() first.
    explicit ForeignSocket(std::string path);
    ~ForeignSocket();
    ForeignSocket(const ForeignSocket&) = delete;
    ForeignSocket& operator=(const ForeignSocket&) = delete;

    static bool canServe();
    const std::string& path() const { return path_; }
    // Takes each connection waiting in the queue; false when any of them carried a byte.
    // `count` is set to how many there were.
    bool connectionsCarriedNothing(int& count);

private:
    std::string path_;
    int listener_ = -1;
};

}  // namespace kestrova::testing
