/*
 * Lists the screens and windows that can be shared, makes previews of them and opens one for
 * capture. list() gives each source a text id, a prefix plus the screen's name or the window's
 * hexadecimal number, and the other two methods read that id back, so writing and parsing must
 * stay in step. No state is kept between calls, so a source that vanished since the listing is
 * noticed only when it is used. A capture is tied to its window or screen and is ended when that
 * goes away.
 */
#include "X11ScreenSources.h"

#include "ScreenCapture.h"
#include "X11Connection.h"
#include "X11WindowWatch.h"

#include "api/Failures.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <gst/gst.h>

#include <unistd.h>

namespace {

const QString kScreenPrefix = QStringLiteral("screen:");
const QString kWindowPrefix = QStringLiteral("window:");

QString screenId(const QScreen *screen)
{
    return kScreenPrefix + screen->name();
}

// Qt reports logical pixels while X counts device pixels: a width of 1280 at ratio 1.5 becomes
// 1920.
QRect devicePixels(const QScreen *screen)
{
    const QRect g = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    return QRect(qRound(g.x() * ratio), qRound(g.y() * ratio), qRound(g.width() * ratio),
                 qRound(g.height() * ratio));
}

// Null when no connected screen has this id, for example after it was unplugged.
QScreen *screenById(const QString &id)
{
    for (QScreen *screen : QGuiApplication::screens())
        if (screenId(screen) == id)
            return screen;
    return nullptr;
}

// Reverses the id built in list(): "window:1a00003" gives 0x1a00003. Another prefix, bad
// hexadecimal or zero gives nothing, and the callers then treat the source as a screen.
std::optional<xcb_window_t> windowOf(const QString &id)
{
    if (!id.startsWith(kWindowPrefix))
        return std::nullopt;
    bool ok = false;
    const uint xid = id.mid(kWindowPrefix.size()).toUInt(&ok, 16);
    return ok && xid ? std::optional<xcb_window_t>(xid) : std::nullopt;
}

// The windows a user would call open: the window manager's client list, or
// where there is no window manager the mapped top-level windows.
QList<xcb_window_t> clientWindows(const X11Connection &x)
{
    // A client list that exists but is empty is an answer too; only a missing property leads to
    // the walk through the window tree.
    if (auto clients = x.cardinals(x.root(), x.atom("_NET_CLIENT_LIST")))
        return *clients;

    QList<xcb_window_t> windows;
    // The replies in this function are raw pointers, so each one must be freed on every path that
    // got it.
    auto tree = xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr);
    if (!tree)
        return windows;
    const xcb_atom_t wmState = x.atom("WM_STATE");
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        const xcb_window_t top = children[i];
        auto attributes = xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), top), nullptr);
        // Override-redirect windows, such as menus and tooltips, are ones the window manager
        // leaves alone. Viewable means that the window and its ancestors are mapped.
        const bool shown = attributes && !attributes->override_redirect
                           && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!shown)
            continue;
        // Window managers put WM_STATE on client windows, so a top-level window that has it is the
        // client itself.
        if (x.cardinals(top, wmState)) {
            windows.append(top);
            continue;
        }
        // A reparenting window manager's frame holds the client.
        xcb_window_t client = top;
        // Looks one level down only. If several children carry WM_STATE the last one wins; if none
        // does, the top-level window itself is listed.
        if (auto inner = xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), top), nullptr)) {
            const xcb_window_t *grand = xcb_query_tree_children(inner);
            for (int j = 0; j < xcb_query_tree_children_length(inner); ++j)
                if (x.cardinals(grand[j], wmState))
                    client = grand[j];
            std::free(inner);
        }
        windows.append(client);
    }
    std::free(tree);
    return windows;
}

// Leaves out docks, menus, splash screens, windows that keep off the task
// bar and this program's own windows (the dialog among them).
bool shareable(const X11Connection &x, xcb_window_t window)
{
    // A window that does not publish its process id passes this test.
    if (auto pid = x.cardinals(window, x.atom("_NET_WM_PID")); pid && !pid->isEmpty() && pid->first() == uint(getpid()))
        return false;
    // Type is a list of atoms in order of preference: one normal or dialog entry is enough, and a
    // window without the property passes.
    if (auto types = x.cardinals(window, x.atom("_NET_WM_WINDOW_TYPE")); types && !types->isEmpty()) {
        if (!types->contains(x.atom("_NET_WM_WINDOW_TYPE_NORMAL"))
            && !types->contains(x.atom("_NET_WM_WINDOW_TYPE_DIALOG")))
            return false;
    }
    if (auto states = x.cardinals(window, x.atom("_NET_WM_STATE")))
        if (states->contains(x.atom("_NET_WM_STATE_SKIP_TASKBAR")))
            return false;
    return true;
}

} // namespace

QList<DesktopSource> X11ScreenSources::list()
{
    X11Connection x;
    if (!x.isOpen())
        throw StateError(QStringLiteral("Не вдалося отримати список екранів і вікон."));

    QList<DesktopSource> sources;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        // Numbers start at 1 and follow Qt's screen order; a lone screen gets a name without a
        // number.
        const QString name = screens.size() == 1 ? QStringLiteral("Весь екран") : QStringLiteral("Екран %1").arg(i + 1);
        sources.append({screenId(screens[i]), name, false, devicePixels(screens[i])});
    }
    for (xcb_window_t window : clientWindows(x)) {
        if (!shareable(x, window))
            continue;
        const QString title = x.title(window).trimmed();
        const QRect geometry = x.geometry(window);
        // A window closed since the client list was read has an empty geometry by now and drops
        // out here.
        if (title.isEmpty() || geometry.isEmpty())
            continue;
        sources.append({kWindowPrefix + QString::number(window, 16), title, true, geometry});
    }
    return sources;
}

QHash<QString, QImage> X11ScreenSources::thumbnails(QList<DesktopSource> sources, int width) const
{
    QHash<QString, QImage> pictures;
    X11Connection x;
    if (!x.isOpen())
        return pictures;
    for (const DesktopSource &source : sources) {
        QImage picture;
        if (auto window = windowOf(source.id)) {
            // The size is read again because the window may have been resized since it was listed.
            // The grab uses the window's own coordinates and so starts at 0,0, while a screen is
            // cut out of the root window at its listed position.
            const QRect area = x.geometry(*window);
            picture = x.grab(*window, QRect(QPoint(), area.size()));
        } else {
            picture = x.grab(x.root(), source.geometry);
        }
        // A source that could not be read has no entry in the result, so callers must expect
        // missing ids.
        if (!picture.isNull())
            pictures.insert(source.id, picture.scaledToWidth(width, Qt::SmoothTransformation));
    }
    return pictures;
}

QCoro::Task<std::unique_ptr<ScreenCapture>> X11ScreenSources::capture(QString id)
{
    // gst_init_check reports a failure, where gst_init would end the program.
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr))
        throw StateError(QStringLiteral("Не вдалося запустити захоплення екрана."));
    // Until the element is passed to ScreenCapture, a path that throws has to unref it first.
    GstElement *source = gst_element_factory_make("ximagesrc", nullptr);
    if (!source)
        throw StateError(QStringLiteral("Для трансляції екрана не встановлено GStreamer-елемент ximagesrc."));
    // With use-damage off, ximagesrc fetches whole frames instead of following the damaged
    // regions.
    g_object_set(source, "use-damage", FALSE, "show-pointer", TRUE, nullptr);

    if (auto window = windowOf(id)) {
        // Serves only this check and closes with the block; the watch below opens its own
        // connection.
        X11Connection x;
        const QRect area = x.isOpen() ? x.geometry(*window) : QRect();
        if (area.isEmpty()) {
            gst_object_unref(source);
            throw StateError(QStringLiteral("Це вікно вже закрито."));
        }
        // By id, not by title: ximagesrc's xname reads only Latin-1 titles.
        g_object_set(source, "xid", guint64(*window), nullptr);
        auto capture = std::make_unique<ScreenCapture>(source, area.size(), true);
        // The watch is a child of the capture and dies with it, so the lambda's raw pointer is not
        // used after the capture is gone. If the window has already vanished, the watch signals
        // from the event loop, after the connect below is in place.
        auto *watch = new X11WindowWatch(*window, capture.get());
        QObject::connect(watch, &X11WindowWatch::windowClosed, capture.get(),
                         [c = capture.get()] { c->end(QStringLiteral("Вікно, яке транслювалося, закрито.")); });
        co_return capture;
    }

    QScreen *screen = screenById(id);
    if (!screen) {
        gst_object_unref(source);
        throw StateError(QStringLiteral("Цей екран більше недоступний."));
    }
    // QRect's right() and bottom() are the last pixels inside: 1920 by 1080 at 0,0 gives 1919 and
    // 1079.
    const QRect area = devicePixels(screen);
    // ximagesrc's corners are inclusive.
    g_object_set(source, "startx", guint(area.left()), "starty", guint(area.top()), "endx", guint(area.right()),
                 "endy", guint(area.bottom()), nullptr);
    auto capture = std::make_unique<ScreenCapture>(source, area.size(), true);
    // The signal comes for whichever screen was removed, hence the comparison of ids. With the
    // capture as context, the connection ends together with it.
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, capture.get(),
                     [c = capture.get(), id](QScreen *removed) {
                         if (screenId(removed) == id)
                             c->end(QStringLiteral("Екран, який транслювався, від’єднано."));
                     });
    co_return capture;
}
