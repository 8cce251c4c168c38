/*
 * Merges the session's music state, the call and the panel's own pending input into one Values
 * snapshot, and sends the panel's requests through execute, one at a time. The getters read only
 * the snapshot, so a change to a member such as _busy or _error shows up only after update has
 * run. That method also notices a change of room, resets the panel for it, and emits changed only
 * when the new snapshot differs. Coroutines note m_made before they wait and compare it
 * afterwards, which discards results that belong to an earlier room.
 */
#include "MusicPanelState.h"

#include "ShownName.h"
#include "api/Failures.h"
#include "session/MusicReading.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

bool isYoutube(const QJsonObject &item)
{
    return item.value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("youtube"));
}

// A title as the server sends it, on one line; empty when there is none.
QString titleOf(const QJsonObject &item)
{
    return ShownName::plain(item.value(QStringLiteral("title")).toString());
}

// Whole percent, halves away from zero; also far outside 0..100.
QString percent(double value)
{
    const double rounded = std::round(value);
    // Rounding -0.4 yields negative zero, which would print with a minus sign; it compares equal
    // to 0 and is replaced by plain 0.0.
    return QString::number(rounded == 0 ? 0.0 : rounded, 'f', 0) + QLatin1Char('%');
}

} // namespace

MusicPanelState::MusicPanelState(QObject *parent) : QObject(parent)
{
    // Fills in the idle texts, so the getters have something to show before a home is set.
    m_values = compute();
}

void MusicPanelState::setHome(HomePageState *home)
{
    if (m_home == home)
        return;
    disconnect(m_homeConnection);
    m_home = home;
    if (home)
        m_homeConnection = connect(home, &HomePageState::changed, this, &MusicPanelState::update);
    emit homeChanged();
    update();
}

void MusicPanelState::setLink(const QString &link)
{
    if (_link == link)
        return;
    _link = link;
    emit linkChanged();
}

MusicPanelState::Values MusicPanelState::compute() const
{
    Values v;
    const Session *session = m_home ? m_home->session() : nullptr;
    const Call *call = m_home ? m_home->call() : nullptr;
    const MusicState state = session ? session->music() : MusicState();
    const std::optional<QJsonObject> current = music::current(state);
    const bool paused = music::paused(state);
    const bool loading = music::loading(state);

    v.busy = _busy;
    v.onAir = current.has_value();
    // Paused is tested before loading, so an item that is both shows as paused; the button below
    // follows the same order and offers "play".
    v.status = !current ? QStringLiteral("ТИША В ЕФІРІ")
               : paused ? QStringLiteral("ПАУЗА")
               : loading ? QStringLiteral("ПІДГОТОВКА")
                         : QStringLiteral("В ЕФІРІ");
    const QString title = current ? titleOf(*current) : QString();
    v.title = title.isEmpty() ? QStringLiteral("Задай настрій кімнаті") : title;
    v.subtitle = !current ? QStringLiteral("Радіостанція або трек із YouTube")
                 : current->value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("radio"))
                     ? QStringLiteral("Прямий радіопотік")
                     : QStringLiteral("YouTube · спільне прослуховування");
    v.youtube = current && isYoutube(*current);
    v.playButton = loading && !paused ? QStringLiteral("progress")
                   : paused           ? QStringLiteral("play")
                                      : QStringLiteral("pause");

    // A dragged value overrides the room's volume. The text keeps the raw number while the slider
    // is clamped: 130 reads "130%" with the slider at 100.
    const double volume = _dragVolume.value_or(music::volume(state));
    v.volumeText = percent(volume);
    v.sliderValue = std::clamp(volume, 0.0, 100.0);

    // A connected call in some other room does not count as listening, so joinShown stays true
    // while this room has an item on air.
    v.listening = session && call && session->roomId() && call->roomId() == session->roomId() && call->connected();
    v.musicMuted = call && call->musicMuted();

    const QString radioError = music::error(state);
    // The panel's own failure hides the state's error until the next execute or a change of room
    // clears it.
    v.error = _error ? *_error : radioError;

    const QJsonArray queue = music::queue(state);
    v.queueCount = QStringLiteral("%1/%2").arg(queue.size()).arg(kQueueCapacity);
    for (qsizetype i = 0; i < queue.size(); ++i) {
        const QJsonObject item = queue.at(i).toObject();
        const QString itemTitle = titleOf(item);
        // Numbers are padded to two digits: index 0 gives "01", index 9 gives "10".
        v.queue.append(QVariantMap{
            {QStringLiteral("number"), QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("title"), itemTitle.isEmpty() ? QStringLiteral("Без назви") : itemTitle},
            {QStringLiteral("youtube"), isYoutube(item)},
        });
    }
    return v;
}

void MusicPanelState::update()
{
    const Session *session = m_home ? m_home->session() : nullptr;
    const std::optional<QString> room = session ? session->roomId() : std::nullopt;
    // Must come before compute, or the new room's snapshot would carry the old room's busy flag,
    // error and dragged volume.
    if (room != m_room) {
        m_room = room;
        resetForRoom();
    }
    Values next = compute();
    if (next == m_values)
        return;
    m_values = std::move(next);
    emit changed();
}

void MusicPanelState::resetForRoom()
{
    // Outdates every action still waiting. One begun at count 3 finds 4 and stops, so it cannot
    // clear the busy flag of a newer action. A count also catches leaving a room and coming back,
    // which comparing room ids would miss.
    ++m_made;
    _error.reset();
    _nonce.reset();
    _nonceLink.reset();
    _busy = false;
    _dragVolume.reset();
    setLink(QString());
}

QCoro::Task<> MusicPanelState::execute(Action action)
{
    if (_busy)
        co_return;
    QPointer<MusicPanelState> self(this);
    const quint64 made = m_made;
    _busy = true;
    _error.reset();
    update();
    std::optional<QString> failure;
    try {
        co_await action();
    } catch (const std::exception &e) {
        failure = failureText(e);
    } catch (...) {
        failure = QStringLiteral("Невідома помилка.");
    }
    // Leaving early does not strand the busy flag: resetForRoom cleared it when it raised the
    // count.
    if (!self || made != m_made)
        co_return;
    if (failure)
        _error = *failure;
    _busy = false;
    update();
}

void MusicPanelState::add()
{
    const QString link = _link.trimmed();
    if (link.isEmpty() || _busy || !m_home || !m_home->session())
        return;
    // The same link again (after a failure) repeats its nonce, so the server
    // can tell a retry from a second request.
    if (link != _nonceLink) {
        _nonce = QUuid::createUuid().toString(QUuid::WithoutBraces);
        _nonceLink = link;
    }
    QPointer<Session> session = m_home->session();
    execute([this, self = QPointer<MusicPanelState>(this), made = m_made, session, link,
             nonce = *_nonce]() -> QCoro::Task<> {
        if (!session)
            co_return;
        co_await session->enqueueMusic(link, nonce);
        // Reached only if the enqueue did not throw. After an exception the nonce and the typed
        // link both stay for the retry.
        if (!self || made != m_made)
            co_return;
        _nonce.reset();
        _nonceLink.reset();
        setLink(QString());
    });
}

void MusicPanelState::control(const QString &action, std::optional<int> volume)
{
    // Needs a current item and no running request, both as of the last snapshot.
    if (!transportEnabled())
        return;
    execute([session = QPointer<Session>(m_home->session()), action, volume]() -> QCoro::Task<> {
        if (session)
            co_await session->controlMusic(action, volume);
    });
}

void MusicPanelState::stop()
{
    control(QStringLiteral("stop"));
}

void MusicPanelState::playPause()
{
    // While the item loads the button pauses it too.
    control(m_values.playButton == u"play" ? QStringLiteral("resume") : QStringLiteral("pause"));
}

void MusicPanelState::skip()
{
    control(QStringLiteral("skip"));
}

void MusicPanelState::dragVolume(double value)
{
    // A NaN would pass through the clamp and, being unequal to itself, make update announce a
    // change every time.
    if (!transportEnabled() || !std::isfinite(value))
        return;
    _dragVolume = value;
    update();
}

void MusicPanelState::releaseVolume(double value)
{
    if (!transportEnabled() || !std::isfinite(value))
        return;
    // Holds the slider where it was let go while the request runs, instead of letting it jump back
    // to the old volume.
    _dragVolume = value;
    update();
    // Halves away from zero: 57.5 sends 58.
    const int volume = int(std::round(std::clamp(value, 0.0, 100.0)));
    _sendVolume(volume);
}

QCoro::Task<> MusicPanelState::_sendVolume(int volume)
{
    QPointer<MusicPanelState> self(this);
    const quint64 made = m_made;
    QPointer<Session> session = m_home ? m_home->session() : nullptr;
    // Named, not a temporary in the co_await: g++ 12 destroys such
    // temporaries twice (GCC bug 100611), and the capture's QPointer with them.
    Action action = [session, volume]() -> QCoro::Task<> {
        if (session)
            co_await session->controlMusic(QStringLiteral("volume"), volume);
    };
    // execute turns failures into the error line rather than throwing, so the reset of the dragged
    // value below is reached after a failed request too.
    co_await execute(std::move(action));
    // Back to the room's volume as read back, whatever the outcome.
    if (!self || made != m_made)
        co_return;
    _dragVolume.reset();
    update();
}

void MusicPanelState::join()
{
    // Runs under the home screen's own limit on call actions; this panel's busy flag is not
    // involved.
    if (m_home)
        m_home->joinSelected();
}

void MusicPanelState::toggleMute()
{
    // Goes straight to the call and not through execute, so it also works while a request of this
    // panel is running.
    if (m_home && m_home->call())
        m_home->call()->toggleMusicMute();
}
