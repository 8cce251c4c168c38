#pragma once

#include <QObject>
#include <QString>

// The desktop's notification bubbles, one per key (the caller's room id).
// Title and body are shown as plain text, whatever they contain. Neither
// call blocks, and where the desktop has no notifications both do nothing.
class Notifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Shows a bubble, or updates in place the one shown earlier under the same key.
    virtual void show(const QString &key, const QString &title, const QString &body) = 0;
    // Takes down the key's bubble; a key without one is left alone.
    virtual void close(const QString &key) = 0;

signals:
    // The user clicked the key's bubble or its "Відкрити" action.
    void activated(const QString &key);
};

// Where there are no notifications (and in tests of what calls them).
class NullNotifier final : public Notifier {
    Q_OBJECT
public:
    using Notifier::Notifier;

    void show(const QString &, const QString &, const QString &) override {}
    void close(const QString &) override {}
};
