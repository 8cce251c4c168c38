#pragma once

#include "Notifier.h"

#include <windows.h>

// Windows' notification area: a balloon from our icon there, which
// Windows 10 and later show as a toast. Chosen over WinRT toasts because
// it needs only shell32: no AppUserModelID, no Start-menu shortcut written
// by an installer, no COM activator and no C++/WinRT. The price: one
// balloon at a time and no buttons, so a new show() replaces whichever
// bubble was up and a click reports the key of the last one shown.
//
// Written against Microsoft's documentation of Shell_NotifyIconW and
// NOTIFYICONDATAW; not yet tried on a Windows machine.
class WinNotifier final : public Notifier {
    Q_OBJECT
public:
    explicit WinNotifier(QObject *parent = nullptr);
    ~WinNotifier() override;

    void show(const QString &key, const QString &title, const QString &body) override;
    void close(const QString &key) override;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void trayEvent(UINT notification);
    bool addIcon();
    NOTIFYICONDATAW iconData(UINT flags) const;

    HWND m_window = nullptr;
    HICON m_icon = nullptr;
    bool m_ownIcon = false;
    bool m_iconAdded = false;
    QString m_shownKey; // the balloon up now, if any
};
