/*
 * Puts one room's radio on air: it joins the LiveKit room, publishes a single feed that reads from
 * an in-process audio channel, and runs a decoder that writes the current item into that channel,
 * so the published track outlives item changes. show() is the way in; it stores the wanted state
 * and either starts join() or starts the item, and join() calls show() again once the feed is up.
 * Both coroutines can be overtaken while suspended, so after waiting they check that the station
 * still exists and that their room or attempt number is still current. Results go out as signals,
 * and the next item begins when show() is called with a different id.
 */
#include "RadioStation.h"

#include "Jwt.h"
#include "RadioDecoder.h"

#include "rtc/ElementCheck.h"
#include "room/LiveKitRoom.h"
#include "api/Failures.h"

#include <QCoroProcess>
#include <QDateTime>
#include <QProcess>

#include <atomic>
#include <cmath>

using namespace std::chrono_literals;

namespace devserver {

namespace {

constexpr auto kResolverTimeout = 30s;

// Rethrowing is how the stored exception gets its type back, so that failureText() can word it.
QString describe(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return failureText(e);
    } catch (...) {
        return QStringLiteral("невідома помилка");
    }
}

} // namespace

RadioStation::RadioStation(QString roomId, LiveKitConfig liveKit, RadioPlayerSettings settings, QObject *parent)
    : QObject(parent), m_roomId(std::move(roomId)), m_liveKit(std::move(liveKit)), m_settings(std::move(settings))
{
    // Channel names are global in the process; one per station.
    static std::atomic<int> stations{0};
    m_channel = QStringLiteral("quillmere-radio-%1").arg(++stations);
}

RadioStation::~RadioStation()
{
    leave();
}

// Volume 50 gives 0.5 cubed, a gain of 0.125; 150 is clamped to 100 and gives 1.0.
double RadioStation::gainFor(int volume)
{
    // A cubic curve, as GStreamer's stream volume has it: a slider's middle
    // sounds like the middle.
    return std::pow(qBound(0, volume, 100) / 100.0, 3);
}

void RadioStation::show(const OnAir &onAir)
{
    // Stored before anything else, because a join in progress reads the newest state from here
    // when it completes.
    m_wanted = onAir;
    if (m_room)
        m_room->setFeedVolume(gainFor(onAir.volume));
    if (!m_joined) {
        if (!m_joining)
            join();
        return;
    }
    // With an unchanged id the item plays on, and just volume and pause are applied.
    if (m_playingId != onAir.item.id) {
        stopItem();
        startItem(onAir.item);
    }
    // There is no decoder while a resolver is still running; startItem() applies the pause later.
    if (m_decoder)
        m_decoder->setPaused(onAir.paused);
}

void RadioStation::leave()
{
    stopItem();
    m_wanted.reset();
    m_joined = false;
    if (m_room) {
        // Cut first, so the disconnect below cannot re-enter onRoomChanged().
        m_room->disconnect(this);
        m_room->disconnectFromServer(); // completes at once: it only says goodbye
        m_room.release()->deleteLater(); // may be inside one of its own calls
    }
}

QCoro::Task<> RadioStation::join()
{
    QPointer<RadioStation> self(this);
    m_joining = true;
    media::lk::LiveKitRoom::Settings settings;
    settings.requiredElements = media::lk::voiceElements()
        + QStringList{"interaudiosrc", "interaudiosink", "uridecodebin", "souphttpsrc", "icydemux"};
    settings.outputId = QString::fromLatin1(media::lk::RoomAudio::noOutput);
    settings.clientVersion = QStringLiteral("quillmere-devserver");
    settings.autoSubscribe = false; // it plays; it never listens
    m_room = std::make_unique<media::lk::LiveKitRoom>(media::RoomOptions{}, settings);
    media::lk::LiveKitRoom *room = m_room.get();
    // The show() call that led here found no room yet, so its volume is applied now.
    if (m_wanted)
        room->setFeedVolume(gainFor(m_wanted->volume));
    const QByteArray token = jwt::liveKitToken(jwt::LiveKitGrant{
        m_liveKit.apiKey,
        m_liveKit.apiSecret,
        identityFor(m_roomId),
        QStringLiteral("Радіо"),
        m_roomId,
        QDateTime::currentSecsSinceEpoch(),
    });

    // The exception is kept until after the check below, so success and failure alike touch no
    // members of a deleted station.
    std::exception_ptr failure;
    try {
        co_await room->connectToServer(m_liveKit.url, QString::fromLatin1(token));
        if (!self || m_room.get() != room)
            co_return;
        media::lk::LiveKitRoom::AudioFeed feed;
        // Copied so that the lambda does not depend on the station's lifetime.
        const QString channel = m_channel;
        feed.makeSource = [channel] { return radioChannelSource(channel); };
        feed.name = QStringLiteral("radio");
        co_await room->publishFeed(feed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_room.get() != room)
        co_return;
    m_joining = false;
    if (failure) {
        room->disconnectFromServer();
        // With m_room empty and both join flags false, a later show() tries to join again.
        m_room.release()->deleteLater();
        if (m_wanted) {
            // Emitted directly because no item has started: m_playingId is empty, and finish()
            // would drop the report.
            emit finished(m_wanted->item.id,
                          QStringLiteral("Радіо не змогло увійти до голосової кімнати: %1").arg(describe(failure)));
        }
        co_return;
    }
    m_joined = true;
    connect(room, &media::MediaRoom::changed, this, &RadioStation::onRoomChanged);
    if (m_wanted)
        show(*m_wanted);
}

void RadioStation::onRoomChanged()
{
    if (!m_room || m_room->connectionState() != media::ConnectionState::Disconnected)
        return;
    // The engine gave up reconnecting: come back in afresh, with the item
    // on air started over.
    const std::optional<OnAir> wanted = m_wanted;
    // This clears m_wanted, hence the copy above.
    leave();
    if (wanted)
        show(*wanted);
}

// The item is taken by value because the coroutine still uses it after suspending, when the
// caller's object may be gone.
QCoro::Task<> RadioStation::startItem(RadioItem item)
{
    QPointer<RadioStation> self(this);
    const quint64 attempt = m_attempt;
    m_playingId = item.id;
    emit statusChanged(item.id, QStringLiteral("loading"));
    QUrl url(item.url);
    if (item.kind == u"youtube") {
        if (m_settings.youtubeResolver.isEmpty()) {
            finish(item.id, QStringLiteral("YouTube-посилання тут не відтворюються: на сервері не налаштовано "
                                           "отримання звуку з YouTube."));
            co_return;
        }
        QProcess resolver;
        resolver.setProgram(m_settings.youtubeResolver);
        resolver.setArguments(m_settings.youtubeResolverArguments + QStringList{item.url});
        resolver.start(QIODevice::ReadOnly);
        const bool done = co_await qCoro(resolver).waitForFinished(kResolverTimeout);
        // If stopItem() ran meanwhile, say raising the count from 4 to 5, this attempt ends
        // silently; destroying the QProcess kills a resolver still running.
        if (!self || attempt != m_attempt)
            co_return;
        const QString line = QString::fromUtf8(resolver.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
        url = QUrl(line, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // `done` is false on a timeout; empty output gives an invalid URL and is rejected here
        // too.
        if (!done || resolver.exitStatus() != QProcess::NormalExit || resolver.exitCode() != 0 || !url.isValid()
            || (scheme != u"http" && scheme != u"https")) {
            finish(item.id, QStringLiteral("Не вдалося отримати звук цього відео з YouTube."));
            co_return;
        }
    }

    auto *decoder = new RadioDecoder(url, m_channel, m_settings.limits, this);
    const QString id = item.id;
    connect(decoder, &RadioDecoder::flowing, this,
            [this, id](bool flowing) { emit statusChanged(id, flowing ? QStringLiteral("playing") : QStringLiteral("loading")); });
    connect(decoder, &RadioDecoder::titleFound, this, [this, id](const QString &title) { emit titleFound(id, title); });
    connect(decoder, &RadioDecoder::failed, this, [this, id](const QString &reason) { finish(id, reason); });
    connect(decoder, &RadioDecoder::ended, this, [this, id] { finish(id, {}); });
    m_decoder = decoder;
    decoder->start();
    // Read afresh from m_wanted, since the pause may have changed while the resolver ran.
    if (m_decoder && m_wanted && m_wanted->item.id == id)
        m_decoder->setPaused(m_wanted->paused);
}

void RadioStation::stopItem()
{
    // Makes a startItem() still waiting for its resolver stale.
    ++m_attempt;
    m_playingId.clear();
    // Never called from inside the decoder's own signals (the player's
    // updates are queued), so it can go at once and stop feeding the channel.
    delete m_decoder.data();
}

void RadioStation::finish(const QString &itemId, const QString &error)
{
    // Reports about an item that has since been replaced are dropped.
    if (itemId != m_playingId)
        return;
    const QString title = m_wanted && m_wanted->item.id == itemId ? m_wanted->item.title : QString();
    // An empty error means a normal end and must stay empty, so the title is added just to real
    // errors.
    emit finished(itemId, error.isEmpty() || title.isEmpty() ? error : QStringLiteral("«%1»: %2").arg(title, error));
}

} // namespace devserver
