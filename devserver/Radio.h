#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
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

// The shared radio of each room. Nothing is played: the first item queued
// simply goes on air.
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

    static QString kindOf(const QUrl &url);

private:
    struct RoomRadio {
        std::optional<RadioItem> current;
        QList<RadioItem> queue;
        bool paused = false;
        int volume = kDefaultVolume;
        QString error;
        QSet<QString> nonces; // user id + '\n' + nonce
    };
    QHash<QString, RoomRadio> m_rooms;
};

} // namespace devserver
