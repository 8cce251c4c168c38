#pragma once

#include <QString>
#include <QtGlobal>

namespace rig {

// Drops every packet this network namespace sends (loopback included), as a
// network that goes away, until stopped or destroyed; or, given a TCP port,
// all but that port's traffic, as a network that lets the signalling through
// and not the media. Works only inside the namespace isolated.sh makes, and
// refuses to act anywhere else.
class NetworkCut {
public:
    NetworkCut() = default;
    ~NetworkCut();
    NetworkCut(const NetworkCut &) = delete;
    NetworkCut &operator=(const NetworkCut &) = delete;

    // Throws std::runtime_error when the cut cannot be made.
    void start(quint16 keptTcpPort = 0);
    void stop();
    // Removes any cut still in place, such as one a crashed test left.
    static void undo();
};

} // namespace rig
