/*
 * Picks the backend at compile time; a D-Bus build still chooses at run time, by the session bus
 * connection.
 */
#include "DesktopNotifier.h"

#if defined(QUILLMERE_HAVE_DBUS_NOTIFIER)
#include "DBusNotifier.h"

#include <QDBusConnection>
#endif
#if defined(Q_OS_WIN)
#include "WinNotifier.h"
#endif

std::unique_ptr<Notifier> makeDesktopNotifier(QObject *parent)
{
#if defined(Q_OS_WIN)
    return std::make_unique<WinNotifier>(parent);
#elif defined(QUILLMERE_HAVE_DBUS_NOTIFIER)
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Tested only here: a NullNotifier returned now stays silent even if a bus appears later.
    if (bus.isConnected())
        return std::make_unique<DBusNotifier>(bus, parent);
    return std::make_unique<NullNotifier>(parent);
#else
    return std::make_unique<NullNotifier>(parent);
#endif
}
