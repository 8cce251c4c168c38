#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class DeviceStateFile;

// Per server and account: the newest message read in each room and each
// room's notification setting, kept in this device's state file. Ids and
// numbers only, never a message's text.
class ReadPositions : public QObject {
    Q_OBJECT
public:
    struct Entry {
        qint64 read = 0;
        QString notify; // empty: the room kind's default
    };

    explicit ReadPositions(DeviceStateFile *file, QObject *parent = nullptr);

    // Chooses the account; false when nothing was stored for it yet.
    bool open(const QString &server, const QString &userId);
    void close();

    QHash<QString, Entry> entries() const { return m_entries; }
    void setRead(const QString &roomId, qint64 seq);
    void setNotify(const QString &roomId, const QString &level);

private:
    void save();

    QPointer<DeviceStateFile> m_file;
    QString m_server;
    QString m_userId;
    bool m_open = false;
    QHash<QString, Entry> m_entries;
};
