#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QString>
#include <QUrl>

#include <optional>

namespace devserver {

struct RadioItem {
    QString id;
    QString url;
    QString title;
    QString kind; // "youtube" or "radio"
    QString addedBy; // display name of whoever queued it

    QJsonObject toJson() const;
};

// The shared radio of each room: its queue and what is on air. The player
// (RadioPlayer), when there is one, reports how playing goes; without it the
// first item queued simply counts as playing.
class Radio {
public:
    static constexpr int kMaxQueue = 50;
    static constexpr int kDefaultVolume = 60;

    QJsonObject state(const QString &roomId) const;

    // Throws ApiError for a link that is not http(s) or a full queue.
    // Returns false when the nonce was seen before and nothing was queued.
    bool enqueue(const QString &roomId, const QString &link, const QString &nonce,
                 const QString &userId, const QString &displayName);
    // Throws ApiError for an unknown action or a volume outside 0..100.
    // Returns whether the state changed.
    bool control(const QString &roomId, const QString &action, std::optional<qint64> volume);
    void setError(const QString &roomId, const QString &text);

    // ---- for the player
    // On: a new item on air counts as "loading" until the player says it plays.
    void setPlayerOn(bool on) { m_playerOn = on; }
    std::optional<RadioItem> current(const QString &roomId) const;
    bool isPaused(const QString &roomId) const;
    int volume(const QString &roomId) const;
    QStringList roomsOnAir() const;
    // Each returns whether the state changed; an `itemId` no longer on air
    // changes nothing (the item was skipped meanwhile).
    bool setStatus(const QString &roomId, const QString &itemId, const QString &status);
    bool setTitle(const QString &roomId, const QString &itemId, const QString &title);
    // The item ended, or failed with `error`: the next one goes on air.
    bool finish(const QString &roomId, const QString &itemId, const QString &error = {});

    static QString kindOf(const QUrl &url);

private:
    struct RoomRadio {
        std::optional<RadioItem> current;
        QList<RadioItem> queue;
        bool paused = false;
        int volume = kDefaultVolume;
        QString status; // "loading" or "playing" while something is on air
        QString error;
        QSet<QString> nonces; // user id + '\n' + nonce
    };
    void putOnAir(RoomRadio &r, std::optional<RadioItem> item) const;

    QHash<QString, RoomRadio> m_rooms;
    bool m_playerOn = false;
};

} // namespace devserver
