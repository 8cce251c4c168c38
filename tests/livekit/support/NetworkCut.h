#pragma once

#include <QString>

namespace rig {

// Drops every packet this network namespace sends (loopback included), as a
// network that goes away, until stopped or destroyed. Works only inside the
// namespace isolated.sh makes, and refuses to act anywhere else.
class NetworkCut {
public:
    NetworkCut() = default;
    ~NetworkCut();
    NetworkCut(const NetworkCut &) = delete;
    NetworkCut &operator=(const NetworkCut &) = delete;

    void start(); // throws std::runtime_error when the cut cannot be made
    void stop();
    // Removes any cut still in place, such as one a crashed test left.
    static void undo();
};

} // namespace rig
