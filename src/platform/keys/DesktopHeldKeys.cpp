#include "DesktopHeldKeys.h"

#include <QGuiApplication>
#include <QKeySequence>

#if defined(QUILLMERE_HAVE_X11_KEYS)
#include "X11HeldKeys.h"
#endif
#if defined(Q_OS_WIN)
#include "WinHeldKeys.h"
#endif

std::unique_ptr<HeldKeys> makeDesktopHeldKeys(QObject *parent)
{
#if defined(Q_OS_WIN)
    return std::make_unique<WinHeldKeys>(parent);
#else
#if defined(QUILLMERE_HAVE_X11_KEYS)
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return std::make_unique<X11HeldKeys>(parent);
#endif
    // Wayland: the desktop portal's GlobalShortcuts (press and release as
    // Activated / Deactivated) could serve here where a backend has it;
    // until then only the window's own key events count.
    return std::make_unique<WindowOnlyHeldKeys>(parent);
#endif
}

QString keyName(int qtKey)
{
    if (qtKey == 0)
        return {};
    if (qtKey == Qt::Key_QuoteLeft)
        return QStringLiteral("`");
    if (qtKey == Qt::Key_Space)
        return QStringLiteral("Пробіл");
    const QString name = QKeySequence(qtKey).toString(QKeySequence::NativeText);
    // Qt has no name for some keys (and makes characters of codes it does
    // not know): say which key it is rather than show nothing or garbage.
    bool printable = !name.isEmpty();
    for (QChar c : name) {
        if (!c.isPrint() || c.isSurrogate())
            printable = false;
    }
    if (printable)
        return name;
    return QStringLiteral("Клавіша без назви (код %1)").arg(qtKey & ~int(Qt::KeyboardModifierMask));
}
