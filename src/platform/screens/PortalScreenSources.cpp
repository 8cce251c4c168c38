#include "PortalScreenSources.h"

#include "ScreenCapture.h"

#include "api/Failures.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>
#include <QUuid>

#include <gst/gst.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

StateError portalFailure()
{
    return StateError(QStringLiteral("Системний вибір екрана недоступний."));
}

// One portal request: its Response signal, subscribed to before the call
// that starts it so that a quick answer is not missed.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    PortalRequest(QDBusConnection bus, QString token) : m_bus(std::move(bus))
    {
        QString sender = m_bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        m_path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        m_bus.connect(kService, m_path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                      this, SLOT(respond(uint, QVariantMap)));
    }
    ~PortalRequest() override
    {
        m_bus.disconnect(kService, m_path, QStringLiteral("org.freedesktop.portal.Request"),
                         QStringLiteral("Response"), this, SLOT(respond(uint, QVariantMap)));
    }

signals:
    void answered(uint response, QVariantMap results);

private slots:
    void respond(uint response, const QVariantMap &results) { emit answered(response, results); }

private:
    QDBusConnection m_bus;
    QString m_path;
};

// Ends the capture when the desktop ends the share (its own stop control)
// and closes the portal session once the capture is dropped.
class PortalSessionWatch : public QObject {
    Q_OBJECT
public:
    PortalSessionWatch(QDBusConnection bus, QString session, QDBusUnixFileDescriptor remote, ScreenCapture *capture)
        : QObject(capture), m_bus(std::move(bus)), m_session(std::move(session)), m_remote(std::move(remote)),
          m_capture(capture)
    {
        m_bus.connect(kService, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                      QStringLiteral("Closed"), this, SLOT(closed()));
    }
    ~PortalSessionWatch() override
    {
        m_bus.call(QDBusMessage::createMethodCall(kService, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                                                  QStringLiteral("Close")),
                   QDBus::NoBlock);
    }

private slots:
    void closed()
    {
        if (m_capture)
            m_capture->end(QStringLiteral("Систему попросили зупинити трансляцію екрана."));
    }

private:
    QDBusConnection m_bus;
    QString m_session;
    // pipewiresrc takes a copy of the descriptor when it starts; ours stays
    // open as long as the capture.
    QDBusUnixFileDescriptor m_remote;
    QPointer<ScreenCapture> m_capture;
};

QString newToken()
{
    return QStringLiteral("quillmere_") + QUuid::createUuid().toString(QUuid::Id128);
}

// Calls a portal method that answers through a Request and waits for the
// answer. Throws when the portal is missing, refuses, or the user cancels.
QCoro::Task<QVariantMap> ask(QDBusConnection bus, QString method, QVariantList arguments, QVariantMap options)
{
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    PortalRequest request(bus, token);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
    call.setArguments(arguments << options);
    const QDBusPendingCall pending = bus.asyncCall(call);
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw portalFailure();
    const auto [response, results] = co_await qCoro(&request, &PortalRequest::answered);
    if (response == 1)
        throw StateError(QStringLiteral("Трансляцію екрана скасовано."));
    if (response != 0)
        throw portalFailure();
    co_return results;
}

QString objectPathText(const QVariant &value)
{
    // 1.16 sends a string where the documentation promises an object path.
    if (value.canConvert<QDBusObjectPath>())
        return qvariant_cast<QDBusObjectPath>(value).path();
    return value.toString();
}

struct Stream {
    uint node = 0;
    QSize size;
};

std::optional<Stream> firstStream(const QVariant &streams)
{
    if (!streams.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(streams);
    std::optional<Stream> first;
    argument.beginArray();
    while (!argument.atEnd()) {
        Stream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.node >> properties;
        argument.endStructure();
        const QVariant size = properties.value(QStringLiteral("size"));
        if (size.canConvert<QDBusArgument>()) {
            const QDBusArgument pair = qvariant_cast<QDBusArgument>(size);
            int width = 0;
            int height = 0;
            pair.beginStructure();
            pair >> width >> height;
            pair.endStructure();
            stream.size = QSize(width, height);
        }
        if (!first)
            first = stream;
    }
    argument.endArray();
    return first;
}

} // namespace

QList<DesktopSource> PortalScreenSources::list()
{
    return {{kId, QStringLiteral("Екран або вікно (вибір системи)"), false, {}}};
}

namespace {

// What the portal hands over for the chosen source.
struct PortalShare {
    QString session;
    Stream stream;
    QDBusUnixFileDescriptor remote;
};

// Plain arguments only: g++ 12 fails on braced lists and string literals
// inside co_await expressions ("array used as initializer").
QCoro::Task<PortalShare> askForShare(QDBusConnection bus)
{
    PortalShare share;
    const QString createSession = QStringLiteral("CreateSession");
    QVariantMap sessionOptions;
    sessionOptions.insert(QStringLiteral("session_handle_token"), newToken());
    const QVariantList none;
    const QVariantMap created = co_await ask(bus, createSession, none, sessionOptions);
    share.session = objectPathText(created.value(QStringLiteral("session_handle")));
    if (share.session.isEmpty())
        throw portalFailure();
    QVariantList onSession;
    onSession.append(QVariant::fromValue(QDBusObjectPath(share.session)));

    // Screens and windows, one of them, with the pointer drawn in. The
    // portal rejects option values of any other D-Bus type.
    const QString selectSources = QStringLiteral("SelectSources");
    QVariantMap selection;
    selection.insert(QStringLiteral("types"), QVariant::fromValue(uint(1 | 2)));
    selection.insert(QStringLiteral("multiple"), false);
    selection.insert(QStringLiteral("cursor_mode"), QVariant::fromValue(uint(2)));
    co_await ask(bus, selectSources, onSession, selection);

    const QString start = QStringLiteral("Start");
    QVariantList startArguments = onSession;
    startArguments.append(QString()); // no parent window handle
    const QVariantMap noOptions;
    const QVariantMap started = co_await ask(bus, start, startArguments, noOptions);
    const std::optional<Stream> stream = firstStream(started.value(QStringLiteral("streams")));
    if (!stream)
        throw portalFailure();
    share.stream = *stream;

    QDBusMessage open = QDBusMessage::createMethodCall(kService, kPath, kScreenCast,
                                                       QStringLiteral("OpenPipeWireRemote"));
    open.setArguments(onSession << noOptions);
    const QDBusPendingCall opening = bus.asyncCall(open);
    const QDBusMessage opened = co_await opening;
    if (opened.type() == QDBusMessage::ErrorMessage || opened.arguments().isEmpty())
        throw portalFailure();
    share.remote = qvariant_cast<QDBusUnixFileDescriptor>(opened.arguments().first());
    if (!share.remote.isValid())
        throw portalFailure();
    co_return share;
}

std::unique_ptr<ScreenCapture> captureOf(QDBusConnection bus, const PortalShare &share)
{
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr))
        throw StateError(QStringLiteral("Не вдалося запустити захоплення екрана."));
    GstElement *source = gst_element_factory_make("pipewiresrc", nullptr);
    if (!source)
        throw StateError(QStringLiteral("Для трансляції екрана не встановлено GStreamer-елемент pipewiresrc."));
    // The node id goes in "path": a numeric target-object is read as a
    // serial. Keepalive: a still screen sends nothing, and the media server
    // drops a track that stays silent.
    g_object_set(source, "fd", share.remote.fileDescriptor(), "path",
                 QByteArray::number(share.stream.node).constData(), "keepalive-time", 500, "always-copy", TRUE,
                 nullptr);
    auto capture = std::make_unique<ScreenCapture>(source, share.stream.size, false);
    new PortalSessionWatch(bus, share.session, share.remote, capture.get());
    return capture;
}

} // namespace

QCoro::Task<std::unique_ptr<ScreenCapture>> PortalScreenSources::capture(QString id)
{
    if (id != kId)
        throw StateError(QStringLiteral("Цей екран більше недоступний."));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw portalFailure();
    const PortalShare share = co_await askForShare(bus);
    co_return captureOf(bus, share);
}

#include "PortalScreenSources.moc"
