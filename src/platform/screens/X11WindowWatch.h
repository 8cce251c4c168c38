#pragma once

#include "X11Connection.h"

#include <QObject>

class QSocketNotifier;

// Tells when an X window is destroyed, from the server's DestroyNotify on a
// connection of its own. ximagesrc cannot tell us: with Qt's X error handler
// in place it keeps sending the last picture of a closed window.
// Unmapping (minimising) is not reported: the capture then repeats the last
// picture and goes live again once the window is back, so a share of a
// minimised window goes on.
class X11WindowWatch : public QObject {
    Q_OBJECT
public:
    X11WindowWatch(xcb_window_t window, QObject *parent = nullptr);

signals:
    void windowClosed();

private:
    void readEvents();

    X11Connection m_x;
    xcb_window_t m_window;
    QSocketNotifier *m_notifier = nullptr;
    bool m_gone = false;
};
