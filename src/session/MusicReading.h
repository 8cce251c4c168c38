#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <optional>

// How the client reads a radio state: whatever the server leaves out or sends
// in another type has a fixed meaning, so a partial state still shows.
namespace music {

constexpr int kDefaultVolume = 60;

// The item on air, or nothing (null, missing or not an object: silence).
inline std::optional<QJsonObject> current(const QJsonObject &state)
{
    const QJsonValue value = state.value(QStringLiteral("current"));
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

// The items waiting; null or missing is an empty queue.
inline QJsonArray queue(const QJsonObject &state)
{
    return state.value(QStringLiteral("queue")).toArray();
}

// Only the value true counts as paused.
inline bool paused(const QJsonObject &state)
{
    const QJsonValue value = state.value(QStringLiteral("paused"));
    return value.isBool() && value.toBool();
}

// The player is preparing the current item; every other status plays.
inline bool loading(const QJsonObject &state)
{
    return state.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("loading"));
}

// The room's volume in percent as the server holds it, also outside 0..100
// (the panel shows it so, and clamps only its slider); null, missing or not
// a number reads as 60.
inline double volume(const QJsonObject &state)
{
    const QJsonValue value = state.value(QStringLiteral("volume"));
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return kDefaultVolume;
    return value.toDouble();
}

// The radio's last failure text; empty when there is none.
inline QString error(const QJsonObject &state)
{
    return state.value(QStringLiteral("error")).toString();
}

} // namespace music
