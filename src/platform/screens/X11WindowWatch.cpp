/*
 * Asks the server for one window's structure events and reads them when the Qt event loop finds
 * the connection's socket readable. A destroyed window and a lost server lead to the same signal,
 * and m_gone keeps readEvents() from sending it twice.
 */
#include "X11WindowWatch.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>

X11WindowWatch::X11WindowWatch(xcb_window_t window, QObject *parent) : QObject(parent), m_window(window)
{
    if (!m_x.isOpen())
        return;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // The checked request makes the server's refusal available to xcb_request_check, which waits
    // for it, instead of letting it arrive later among the events.
    xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(m_x.get(), window, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t *error = xcb_request_check(m_x.get(), cookie)) {
        // Gone before we could watch it: say so once the caller listens.
        std::free(error);
        QTimer::singleShot(0, this, [this] { emit windowClosed(); });
        return;
    }
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_x.get()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11WindowWatch::readEvents);
}

void X11WindowWatch::readEvents()
{
    // Drains the queue, because one wake-up of the socket can bring several events.
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_x.get())) {
        // The mask removes the high bit, which marks events sent by another client through
        // SendEvent.
        const bool destroy = (event->response_type & 0x7f) == XCB_DESTROY_NOTIFY
                             && reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window == m_window;
        std::free(event);
        if (destroy && !m_gone) {
            m_gone = true;
            emit windowClosed();
        }
    }
    // A broken connection (the X server went away) ends the capture too.
    if (xcb_connection_has_error(m_x.get()) && !m_gone) {
        m_gone = true;
        // A broken socket stays readable, so the notifier would fire over and over.
        m_notifier->setEnabled(false);
        emit windowClosed();
    }
}
