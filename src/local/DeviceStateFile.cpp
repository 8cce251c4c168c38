/*
 * Reads are answered from a JSON object in memory, while changes collect in a pending list until
 * the timer or an explicit flush puts them on disk. The constructor loads the object before
 * anything can be read or set. A flush rereads the file, replays the pending changes over it and
 * adopts the merged result, so what another process wrote after loading becomes visible here only
 * then.
 */
#include "DeviceStateFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString kVersionKey = QStringLiteral("version");
// The file is small by design; anything much larger is not ours.
constexpr qint64 kMaxBytes = 4 * 1024 * 1024;

} // namespace

DeviceStateFile::DeviceStateFile(QString path, QObject *parent) : QObject(parent), m_path(std::move(path))
{
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(kWriteDelayMs);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] {
        if (!flush())
            m_writeTimer.start(); // a full disk or a locked file may clear up
    });
    load();
}

DeviceStateFile::~DeviceStateFile()
{
    // The timer dies with the object, so changes still waiting for it would be lost without this.
    flush();
}

QString DeviceStateFile::defaultPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/state.json");
}

std::optional<QJsonObject> DeviceStateFile::readFile() const
{
    QFile file(m_path);
    if (file.size() > kMaxBytes || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxBytes + 1), &error);
    // The version has to match exactly, so a missing or lower one is refused as well.
    if (error.error != QJsonParseError::NoError || !doc.isObject()
        || doc.object().value(kVersionKey) != QJsonValue(kVersion))
        return std::nullopt;
    return doc.object();
}

void DeviceStateFile::load()
{
    m_root = QJsonObject{{kVersionKey, kVersion}};
    if (m_path.isEmpty() || !QFile::exists(m_path))
        return;
    if (const auto root = readFile()) {
        m_root = *root;
        return;
    }
    // Kept for whoever wants to look at it; a new file starts in its place.
    const QString aside = m_path + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (QFile::rename(m_path, aside))
        m_setAside = aside;
    else
        QFile::remove(m_path);
}

namespace {

// A missing key, or a step into something that is no object, ends as Undefined: in {"a":{"b":5}}
// the path a, b gives 5 and a, b, c gives Undefined.
QJsonValue valueAt(const QJsonValue &node, const QStringList &path, qsizetype depth)
{
    if (depth == path.size())
        return node;
    return valueAt(node.toObject().value(path[depth]), path, depth + 1);
}

// Rebuilds each object along the path and keeps its other keys: setting a, b to 2 in
// {"a":{"b":1,"c":3}} gives {"a":{"b":2,"c":3}}. A plain value in the way is replaced by an
// object.
QJsonValue withValueAt(const QJsonValue &node, const QStringList &path, qsizetype depth, const QJsonValue &value)
{
    if (depth == path.size())
        return value;
    QJsonObject object = node.toObject();
    object.insert(path[depth], withValueAt(object.value(path[depth]), path, depth + 1, value));
    return object;
}

} // namespace

QJsonValue DeviceStateFile::value(const QStringList &path) const
{
    return valueAt(m_root, path, 0);
}

void DeviceStateFile::setValue(const QStringList &path, const QJsonValue &value)
{
    if (path.isEmpty() || this->value(path) == value)
        return;
    m_root = withValueAt(m_root, path, 0, value).toObject();
    // Only the latest change per path is kept, and it moves to the end, so nested paths replay in
    // the order they were last set.
    m_pending.removeIf([&](const auto &change) { return change.first == path; });
    m_pending.append({path, value});
    // A running timer is not restarted, so a steady stream of changes cannot postpone the write.
    if (!m_path.isEmpty() && !m_writeTimer.isActive())
        m_writeTimer.start();
}

bool DeviceStateFile::flush()
{
    if (m_pending.isEmpty() || m_path.isEmpty())
        return true;
    m_writeTimer.stop();
    // What another copy of the app wrote meanwhile stays.
    QJsonObject root = readFile().value_or(m_root);
    for (const auto &[path, value] : std::as_const(m_pending))
        root = withValueAt(root, path, 0, value).toObject();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    // Commit also fails when the write before it did, so that result needs no check of its own.
    if (!file.commit())
        return false;
    // Reached only after a successful commit; a failed write keeps its pending changes for the
    // next attempt.
    m_root = root;
    m_pending.clear();
    return true;
}
