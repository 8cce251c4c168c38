#pragma once

// Waiting for sound in the voice tests: sound takes a moment to start, stop
// or change after what caused it, so each check measures again until it
// holds or its bound passes.

#include "LiveKitRig.h"
#include "Sound.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace rig {

// Measures `seconds` of `recording` at a time until `good` holds.
// `level` keeps the last measurement for the failure message.
template<typename Good>
bool soundBecomes(Recording &recording, int hz, ToneLevel &level, Good good, int timeoutMs = 15000,
                  double seconds = 0.5)
{
    return QTest::qWaitFor(
        [&] {
            try {
                level = recording.levelNext(hz, seconds);
            } catch (const std::exception &) {
                return false;
            }
            return good(level);
        },
        timeoutMs);
}

inline bool toneIsThere(const ToneLevel &level)
{
    return level.contrast() > 30;
}

inline bool isQuiet(const ToneLevel &level)
{
    return level.rms < 0.001;
}

// Measures both recordings until the tone plays whole on `playing` and
// nothing plays on `silent`: sound that moved between devices. The last
// measurements stay in `on` and `off` for the failure message.
inline bool soundOnlyOn(Recording &playing, Recording &silent, int hz, ToneLevel &on, ToneLevel &off,
                        int timeoutMs = 20000)
{
    return QTest::qWaitFor(
        [&] {
            try {
                on = playing.levelNext(hz, 0.5);
                off = silent.level(hz, 0.5);
            } catch (const std::exception &) {
                return false;
            }
            return on.contrast() > 30 && on.rms > 0.17 && isQuiet(off);
        },
        timeoutMs);
}

inline bool clearlyHeard(const QJsonObject &heard)
{
    return heard.value("tone_db").toDouble() - heard.value("neighbour_db").toDouble() > 20
        && heard.value("rms").toDouble() > 0.02;
}

// The same from the peer's side: what it heard of `identity` in the last
// second, counting only sound that arrived after the wait began (a stalled
// stream keeps its last second, which would pass for sound still flowing).
template<typename Good>
bool peerHearsUntil(Peer &peer, const QString &identity, int hz, QJsonObject &heard, Good good, int timeoutMs = 20000)
{
    const double since = monotonicNow();
    return QTest::qWaitFor(
        [&] {
            try {
                heard = peer.measure(identity, hz, 1.0, 0, since);
            } catch (const std::exception &) {
                return false;
            }
            return good(heard);
        },
        timeoutMs);
}

inline QByteArray describe(const QJsonObject &heard)
{
    return QJsonDocument(heard).toJson(QJsonDocument::Compact);
}

} // namespace rig
