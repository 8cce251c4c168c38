#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

// This device's own small state that is not a secret: read positions, room
// settings and the like, as one versioned JSON file in the application-data
// folder. Values sit at paths of object keys. Changes are written a moment
// later, atomically (the old file stays whole until the new one is), and at
// once by `flush`; each write lays this run's changes over the file as it
// is then, so two copies of the app on one account of the computer keep
// each other's. A file that cannot be read, is not ours or comes from a
// newer version is set aside under another name and started afresh.
class DeviceStateFile : public QObject {
    Q_OBJECT
public:
    static constexpr int kVersion = 1;
    static constexpr int kWriteDelayMs = 1000;

    // `path` empty: kept in memory only.
    explicit DeviceStateFile(QString path, QObject *parent = nullptr);
    ~DeviceStateFile() override;

    // The file in the platform's application-data folder.
    static QString defaultPath();

    QString path() const { return m_path; }
    // Where an unreadable file was put aside at load; empty when none was.
    QString setAsidePath() const { return m_setAside; }

    QJsonValue value(const QStringList &path) const;
    // Stores the value and schedules a write.
    void setValue(const QStringList &path, const QJsonValue &value);

    // Writes now if anything changed; false when the write failed (the old
    // file is then left as it was and the change is tried again later).
    bool flush();

private:
    void load();
    std::optional<QJsonObject> readFile() const;

    QString m_path;
    QString m_setAside;
    QJsonObject m_root;
    // This run's changes since the last write, in order.
    QList<QPair<QStringList, QJsonValue>> m_pending;
    QTimer m_writeTimer;
};
