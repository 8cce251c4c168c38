#include "ScreenSources.h"

#include "ScreenCapture.h"

#include "api/Failures.h"

#include <QGuiApplication>

#if defined(QUILLMERE_HAVE_X11)
#include "X11ScreenSources.h"
#endif
#if defined(QUILLMERE_HAVE_PORTAL)
#include "PortalScreenSources.h"
#endif
#if defined(Q_OS_WIN)
#include "WinScreenSources.h"
#endif

QCoro::Task<std::unique_ptr<ScreenCapture>> NoDesktopSources::capture(QString)
{
    throw StateError(QStringLiteral("Трансляція екрана тут недоступна."));
    co_return std::unique_ptr<ScreenCapture>();
}

std::unique_ptr<ScreenSources> ScreenSources::forThisDesktop()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WinScreenSources>();
#else
    // By the session, not by Qt's platform: without Qt's Wayland plug-in a
    // Wayland session runs us through XWayland, where X11 sees only
    // XWayland's own windows.
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
                         || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
#if defined(QUILLMERE_HAVE_PORTAL)
    if (wayland)
        return std::make_unique<PortalScreenSources>();
#endif
#if defined(QUILLMERE_HAVE_X11)
    if (!wayland && QGuiApplication::platformName() == QLatin1String("xcb"))
        return std::make_unique<X11ScreenSources>();
#endif
    Q_UNUSED(wayland);
    return std::make_unique<NoDesktopSources>();
#endif
}
