#include "WinNotifier.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <shellapi.h>

#include <algorithm>
#include <utility>

namespace {

constexpr UINT kIconId = 1;
constexpr UINT kCallbackMessage = WM_APP + 1;
const wchar_t kWindowClass[] = L"QuillmereNotifier";

// Copies text into a fixed NOTIFYICONDATAW field, cut to fit without
// splitting a surrogate pair; NULs are left out as they would end it early.
template<size_t N>
void copyField(wchar_t (&field)[N], const QString &text)
{
    QString clean = text;
    clean.remove(QChar(u'\0'));
    qsizetype length = (std::min)(clean.size(), qsizetype(N - 1));
    if (length > 0 && length < clean.size() && clean.at(length - 1).isHighSurrogate())
        --length;
    std::copy_n(reinterpret_cast<const wchar_t *>(clean.utf16()), length, field);
    field[length] = L'\0';
}

} // namespace

WinNotifier::WinNotifier(QObject *parent) : Notifier(parent)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &WinNotifier::windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    // A second notifier finds the class already there.
    RegisterClassExW(&windowClass);
    // A message-only window: it receives the icon's callbacks and is never shown.
    // Its messages are dispatched by Qt's event loop on this (the UI) thread.
    m_window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (m_window)
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    const QIcon appIcon = QGuiApplication::windowIcon();
    if (!appIcon.isNull()) {
        const int size = GetSystemMetrics(SM_CXSMICON);
        m_icon = appIcon.pixmap(size, size).toImage().toHICON();
        m_ownIcon = m_icon != nullptr;
    }
    if (!m_icon)
        m_icon = LoadIconW(nullptr, IDI_APPLICATION);
}

WinNotifier::~WinNotifier()
{
    if (m_iconAdded) {
        NOTIFYICONDATAW data = iconData(0);
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (m_window) {
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
    if (m_ownIcon)
        DestroyIcon(m_icon);
}

NOTIFYICONDATAW WinNotifier::iconData(UINT flags) const
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = m_window;
    data.uID = kIconId;
    data.uFlags = flags;
    return data;
}

bool WinNotifier::addIcon()
{
    NOTIFYICONDATAW data = iconData(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = m_icon;
    copyField(data.szTip, QStringLiteral("Quillmere"));
    if (!Shell_NotifyIconW(NIM_ADD, &data))
        return false;
    // Version 4: the callback's lParam carries the event in its low word.
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    m_iconAdded = true;
    return true;
}

void WinNotifier::show(const QString &key, const QString &title, const QString &body)
{
    if (!m_window)
        return;
    if (!m_iconAdded && !addIcon())
        return;
    NOTIFYICONDATAW data = iconData(NIF_INFO);
    copyField(data.szInfoTitle, title);
    // An empty text takes the balloon down instead of showing it.
    copyField(data.szInfo, body.isEmpty() ? QStringLiteral(" ") : body);
    data.dwInfoFlags = NIIF_USER | NIIF_RESPECT_QUIET_TIME;
    data.hBalloonIcon = m_icon;
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
        // Explorer restarted and took the icon with it.
        m_iconAdded = false;
        if (!addIcon() || !Shell_NotifyIconW(NIM_MODIFY, &data))
            return;
    }
    m_shownKey = key;
}

void WinNotifier::close(const QString &key)
{
    if (key.isEmpty() || key != m_shownKey || !m_iconAdded)
        return;
    NOTIFYICONDATAW data = iconData(NIF_INFO);
    data.szInfo[0] = L'\0';
    Shell_NotifyIconW(NIM_MODIFY, &data);
    m_shownKey.clear();
}

void WinNotifier::trayEvent(UINT notification)
{
    switch (notification) {
    case NIN_BALLOONUSERCLICK:
        if (!m_shownKey.isEmpty()) {
            const QString key = std::exchange(m_shownKey, QString());
            // Out of the window procedure before anything raises a window.
            QMetaObject::invokeMethod(this, [this, key] { emit activated(key); }, Qt::QueuedConnection);
        }
        break;
    case NIN_BALLOONTIMEOUT:
    case NIN_BALLOONHIDE:
        m_shownKey.clear();
        break;
    default:
        break;
    }
}

LRESULT CALLBACK WinNotifier::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kCallbackMessage) {
        if (auto *notifier = reinterpret_cast<WinNotifier *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            notifier->trayEvent(LOWORD(lParam));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
