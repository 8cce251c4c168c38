/*
 * Lists monitors and windows through Win32, paints previews with GDI and captures through a
 * GStreamer source element. An id is a prefix plus the hexadecimal handle, and it is what ties a
 * listing to a later capture: windows are recovered by parsing it, monitors by enumerating again
 * and comparing ids. Handles can go stale in between, so capture() checks them before use. Once a
 * capture exists, a timer it owns keeps checking and calls end() when the window or monitor is
 * gone.
 */
#include "WinScreenSources.h"

#include "ScreenCapture.h"

#include "api/Failures.h"

#include <QTimer>

#include <algorithm>
#include <functional>

#include <gst/gst.h>

#include <windows.h>
#include <dwmapi.h>

namespace {

const QString kScreenPrefix = QStringLiteral("screen:");
const QString kWindowPrefix = QStringLiteral("window:");

struct Monitor {
    HMONITOR handle;
    QRect area;
    bool primary;
};

QList<Monitor> monitors()
{
    QList<Monitor> found;
    // The callback captures nothing, so that it converts to a function pointer, and the list
    // travels in the LPARAM instead. The call returns only after the enumeration, so the pointer
    // to the local list stays valid throughout. A monitor whose details cannot be read is left
    // out.
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            MONITORINFOEXW info = {};
            info.cbSize = sizeof info;
            if (GetMonitorInfoW(monitor, &info)) {
                const RECT r = info.rcMonitor;
                reinterpret_cast<QList<Monitor> *>(data)->append(
                    {monitor, QRect(r.left, r.top, r.right - r.left, r.bottom - r.top),
                     (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND windowOf(const QString &id)
{
    if (!id.startsWith(kWindowPrefix))
        return nullptr;
    bool ok = false;
    // "window:1a2b" gives the handle 0x1a2b. A screen id, bad hex digits or nothing after the
    // prefix give null, which the callers take to mean a screen.
    const qulonglong value = id.mid(kWindowPrefix.size()).toULongLong(&ok, 16);
    return ok ? reinterpret_cast<HWND>(quintptr(value)) : nullptr;
}

// The windows a task bar would show, other programs' only.
bool shareable(HWND window)
{
    if (!IsWindowVisible(window) || GetWindowTextLengthW(window) == 0)
        return false;
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
    if (style & WS_EX_TOOLWINDOW)
        return false;
    // Owned windows such as dialogs are left out unless they ask for a task bar button themselves.
    if (GetAncestor(window, GA_ROOTOWNER) != window && !(style & WS_EX_APPWINDOW))
        return false;
    DWORD cloaked = 0;
    // A cloaked window, for example one on another virtual desktop, still counts as visible for
    // IsWindowVisible.
    if (SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked)
        return false;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process != GetCurrentProcessId();
}

QRect frameOf(HWND window)
{
    RECT r = {};
    // The DWM bounds leave out the invisible resize borders that GetWindowRect includes.
    if (FAILED(DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r)))
        GetWindowRect(window, &r);
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Draws into a 32-bit DIB section and copies it out.
QImage paint(QSize size, const std::function<void(HDC)> &draw)
{
    if (size.isEmpty())
        return {};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size.width();
    info.bmiHeader.biHeight = -size.height(); // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    QImage picture;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        draw(memory);
        // GDI may batch its drawing, so it has to finish before the bits are read directly.
        GdiFlush();
        // The inner QImage only wraps the bitmap's memory, so the deep copy must be made before
        // DeleteObject frees it.
        picture = QImage(static_cast<const uchar *>(bits), size.width(), size.height(), size.width() * 4,
                         QImage::Format_RGB32)
                      .copy();
        // A bitmap cannot be deleted while it is selected into a device context.
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return picture;
}

} // namespace

QList<DesktopSource> WinScreenSources::list()
{
    QList<DesktopSource> sources;
    const QList<Monitor> all = monitors();
    for (int i = 0; i < all.size(); ++i) {
        const QString name = all.size() == 1 ? QStringLiteral("Весь екран") : QStringLiteral("Екран %1").arg(i + 1);
        sources.append({kScreenPrefix + QString::number(quintptr(all[i].handle), 16), name, false, all[i].area});
    }
    QList<HWND> windows;
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            if (shareable(window))
                reinterpret_cast<QList<HWND> *>(data)->append(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    for (HWND window : windows) {
        // One extra character leaves room for the terminator. The title may have shrunk since it
        // was measured, and c_str() below stops at the first null.
        std::wstring title(GetWindowTextLengthW(window) + 1, L'\0');
        GetWindowTextW(window, title.data(), int(title.size()));
        sources.append({kWindowPrefix + QString::number(quintptr(window), 16),
                        QString::fromWCharArray(title.c_str()).trimmed(), true, frameOf(window)});
    }
    return sources;
}

QHash<QString, QImage> WinScreenSources::thumbnails(QList<DesktopSource> sources, int width) const
{
    QHash<QString, QImage> pictures;
    for (const DesktopSource &source : sources) {
        QImage picture;
        if (HWND window = windowOf(source.id)) {
            if (IsIconic(window))
                continue;
            RECT r = {};
            // The full rectangle, not frameOf(), because PrintWindow draws the window with its
            // invisible borders.
            GetWindowRect(window, &r);
            // Without PW_RENDERFULLCONTENT GPU-drawn windows come out black.
            picture = paint(QSize(r.right - r.left, r.bottom - r.top),
                            [window](HDC dc) { PrintWindow(window, dc, 2 /* PW_RENDERFULLCONTENT */); });
        } else {
            const QRect area = source.geometry;
            picture = paint(area.size(), [area](HDC dc) {
                HDC screen = GetDC(nullptr);
                // The screen DC spans all monitors, so area.x() and area.y() may be negative for
                // one left of or above the primary.
                BitBlt(dc, 0, 0, area.width(), area.height(), screen, area.x(), area.y(), SRCCOPY);
                ReleaseDC(nullptr, screen);
            });
        }
        if (!picture.isNull())
            pictures.insert(source.id, picture.scaledToWidth(width, Qt::SmoothTransformation));
    }
    return pictures;
}

QCoro::Task<std::unique_ptr<ScreenCapture>> WinScreenSources::capture(QString id)
{
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr))
        throw StateError(QStringLiteral("Не вдалося запустити захоплення екрана."));
    GstElement *source = gst_element_factory_make("d3d11screencapturesrc", nullptr);
    if (!source)
        throw StateError(QStringLiteral("Для трансляції екрана не встановлено GStreamer-елемент d3d11screencapturesrc."));
    g_object_set(source, "show-cursor", TRUE, nullptr);

    if (HWND window = windowOf(id)) {
        // Window capture exists only where GStreamer was built with Windows
        // Graphics Capture and it loads at run time.
        if (!IsWindow(window) || !g_object_class_find_property(G_OBJECT_GET_CLASS(source), "window-handle")) {
            // No capture owns the source yet, so it is released here. Once passed to ScreenCapture
            // it must not be, even if that constructor throws.
            gst_object_unref(source);
            throw StateError(IsWindow(window) ? QStringLiteral("Трансляція окремого вікна тут недоступна.")
                                              : QStringLiteral("Це вікно вже закрито."));
        }
        g_object_set(source, "window-handle", guint64(quintptr(window)), nullptr);
        auto capture = std::make_unique<ScreenCapture>(source, frameOf(window).size(), true);
        // The source reports a closed window as a stream error; this tells
        // the user first and ends the stream cleanly.
        auto *poll = new QTimer(capture.get());
        // The timer is a child of the capture and dies with it, so the raw pointer stays valid in
        // the lambda. Ticks after the window has closed change nothing more, as end() acts once.
        QObject::connect(poll, &QTimer::timeout, capture.get(), [c = capture.get(), window] {
            if (!IsWindow(window))
                c->end(QStringLiteral("Вікно, яке транслювалося, закрито."));
        });
        poll->start(500);
        co_return capture;
    }

    for (const Monitor &monitor : monitors()) {
        if (kScreenPrefix + QString::number(quintptr(monitor.handle), 16) != id)
            continue;
        g_object_set(source, "monitor-handle", guint64(quintptr(monitor.handle)), nullptr);
        auto capture = std::make_unique<ScreenCapture>(source, monitor.area.size(), true);
        auto *poll = new QTimer(capture.get());
        // The id is copied into the lambda because the coroutine's own parameter is gone by the
        // time the timer fires.
        QObject::connect(poll, &QTimer::timeout, capture.get(), [c = capture.get(), id] {
            const QList<Monitor> now = monitors();
            if (std::none_of(now.begin(), now.end(), [&](const Monitor &m) {
                    return kScreenPrefix + QString::number(quintptr(m.handle), 16) == id;
                }))
                c->end(QStringLiteral("Екран, який транслювався, від’єднано."));
        });
        poll->start(1000);
        co_return capture;
    }
    // Reached when no current monitor has this id, and also for a window id that did not parse.
    gst_object_unref(source);
    throw StateError(QStringLiteral("Цей екран більше недоступний."));
}
