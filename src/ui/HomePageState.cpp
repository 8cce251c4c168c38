/*
 * Ties the home screen to a session and a call: their change signals are relayed as this object's
 * own, which refreshes the view's properties and rebuilds the room rows. User actions are wrapped
 * in lambdas and run as coroutines through `guard`, with sign-out going through `media` first.
 * Composer and drafts form one shared state: the text is filed under the old room before another
 * room is chosen, then replaced by the new room's draft. Since session, call and screen can go
 * away during an await, they are held in QPointers and tested again after it.
 */
#include "HomePageState.h"

#include "ChatFormat.h"
#include "RoomListModel.h"
#include "ShownName.h"
#include "api/Failures.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QRectF>

namespace {

// A missing key or a value that is not a string gives an empty string, so callers need no check of
// their own.
QString textOf(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toString();
}

} // namespace

HomePageState::HomePageState(QObject *parent) : QObject(parent), m_rooms(new RoomListModel(this))
{
    // Both signals lead to the same rebuild, because a row depends on the rooms and the selection
    // as well as on the unread state.
    connect(this, &HomePageState::changed, this, &HomePageState::syncRooms);
    connect(this, &HomePageState::unreadChanged, this, &HomePageState::syncRooms);
    // The part of the window an on-screen keyboard covers; none on an
    // ordinary desktop.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QInputMethod *im = QGuiApplication::inputMethod();
        auto follow = [this, im] { setBottomInset(im->isVisible() ? im->keyboardRectangle().height() : 0); };
        connect(im, &QInputMethod::visibleChanged, this, follow);
        connect(im, &QInputMethod::keyboardRectangleChanged, this, follow);
        // The signals report only later changes, so a keyboard that is already open has to be read
        // once here.
        follow();
    }
}

HomePageState::~HomePageState() = default;

void HomePageState::setSession(Session *session)
{
    if (m_session == session)
        return;
    // The old session's connections go first; otherwise it would keep refreshing the screen after
    // being replaced.
    disconnect(m_sessionConnection);
    m_session = session;
    disconnect(m_unreadConnection);
    if (session) {
        m_sessionConnection = connect(session, &Session::changed, this, &HomePageState::changed);
        m_unreadConnection = connect(session->unread(), &UnreadTracker::changed, this, &HomePageState::unreadChanged);
    }
    emit changed();
}

void HomePageState::setCall(Call *call)
{
    if (m_call == call)
        return;
    disconnect(m_callConnection);
    m_call = call;
    disconnect(m_callNoticeConnection);
    if (call) {
        m_callConnection = connect(call, &Call::changed, this, &HomePageState::changed);
        m_callNoticeConnection = connect(call, &Call::mediaNotice, this, &HomePageState::notice);
    }
    emit changed();
}

// The limit counts what a reader sees as characters: 2,100 emoji of two units each make 4,200
// units, fail the cheap test, are counted as 2,100 and are accepted.
void HomePageState::setComposer(const QString &text)
{
    if (text == _composer)
        return;
    // Cheap test first: fewer UTF-16 units than the limit cannot be more
    // characters.
    if (text.size() > kComposerLimit && ChatFormat::graphemeCount(text) > kComposerLimit) {
        emit composerChanged();
        return;
    }
    _composer = text;
    emit composerChanged();
}

// Needs no length check: its callers pass either a stored draft, which was composer text before,
// or an empty string.
void HomePageState::replaceComposer(const QString &text)
{
    if (text == _composer)
        return;
    _composer = text;
    emit composerChanged();
}

QVariantMap HomePageState::drafts() const
{
    QVariantMap map;
    for (auto it = _drafts.begin(); it != _drafts.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

void HomePageState::setTab(int tab)
{
    if (_tab == tab)
        return;
    _tab = tab;
    emit changed();
}

void HomePageState::setAvailableWidth(qreal width)
{
    if (m_width == width)
        return;
    m_width = width;
    emit changed();
}

void HomePageState::setBottomInset(qreal inset)
{
    if (m_bottomInset == inset)
        return;
    m_bottomInset = inset;
    emit changed();
}

QString HomePageState::title() const
{
    // A selected id that is not in the session's room list falls through to the fixed title below.
    if (m_session && m_session->roomId()) {
        for (const RoomRecord &room : m_session->rooms())
            if (room.value(QStringLiteral("id")).toString() == *m_session->roomId())
                return ShownName::plain(textOf(room, "name"));
    }
    return QStringLiteral("Quillmere");
}

QString HomePageState::barTitle() const
{
    return _tab == 0 ? QStringLiteral("Твоя гавань") : title();
}

bool HomePageState::roomSelected() const
{
    return m_session && m_session->roomId().has_value();
}

QString HomePageState::serverHost() const
{
    return m_session && m_session->api() ? m_session->api()->server().host() : QString();
}

QString HomePageState::accountName() const
{
    return m_session && m_session->user() ? ShownName::plain(textOf(*m_session->user(), "display_name")) : QString();
}

QString HomePageState::accountHandle() const
{
    return QLatin1Char('@') + (m_session && m_session->user() ? ShownName::isolated(textOf(*m_session->user(), "username")) : QString());
}

bool HomePageState::signOutEnabled() const
{
    return !_mediaBusy && !(m_call && m_call->joining());
}

QString HomePageState::callRoomId() const
{
    return m_call ? m_call->roomIdText() : QString();
}

bool HomePageState::anyUnread() const
{
    return m_session && m_session->unread()->anyUnread();
}

void HomePageState::setRoomLevel(const QString &roomId, const QString &level)
{
    if (!m_session)
        return;
    // A name that is not a known level counts as mentions only.
    m_session->unread()->setLevel(roomId,
                                  UnreadTracker::levelFromName(level).value_or(UnreadTracker::Level::Mentions));
}

void HomePageState::firstFrameShown()
{
    if (m_session)
        m_session->unread()->scanAll();
}

void HomePageState::syncRooms()
{
    if (!m_session) {
        m_rooms->update({}, {}, {});
        return;
    }
    m_rooms->update(m_session->rooms(), m_session->roomIdText(), callRoomId(), m_session->unread());
}

// `action` is taken by value so that the lambda and its captures live in this coroutine's frame
// for as long as the awaited task may use them.
QCoro::Task<> HomePageState::guard(Action action)
{
    QPointer<HomePageState> self(this);
    std::optional<QString> failure;
    try {
        co_await action();
    } catch (const std::exception &e) {
        // The text is built here because the exception ends with the handler; the notice goes out
        // afterwards, and only if the screen still exists.
        failure = failureText(e);
    }
    if (failure && self)
        emit self->notice(*failure);
}

QCoro::Task<> HomePageState::media(Action action)
{
    if (_mediaBusy)
        co_return;
    QPointer<HomePageState> self(this);
    // Set before the first await, so a second call made meanwhile returns at the test above.
    // `guard` turns the failure into a notice, so the flag is cleared after a failed action too.
    _mediaBusy = true;
    emit changed();
    co_await guard(std::move(action));
    if (!self)
        co_return;
    _mediaBusy = false;
    emit changed();
}

// An empty composer is stored as well, which overwrites an older draft of that room.
void HomePageState::storeDraft()
{
    if (m_session && m_session->roomId())
        _drafts.insert(*m_session->roomId(), _composer);
}

void HomePageState::select(const QString &roomId)
{
    if (!m_session)
        return;
    // The draft moves before the room starts loading, so it shows at once.
    storeDraft();
    // Must follow `storeDraft`, or the old room would be given the new room's text. A room without
    // a draft yields an empty composer.
    replaceComposer(_drafts.value(roomId));
    emit changed();
    Session *session = m_session;
    guard([session, roomId] { return session->selectRoom(roomId); });
}

void HomePageState::openRoom(const QString &roomId)
{
    select(roomId);
    setTab(1);
}

void HomePageState::people()
{
    if (!m_session)
        return;
    guard([this] { return _loadPeople(); });
}

QCoro::Task<> HomePageState::_loadPeople()
{
    QPointer<HomePageState> self(this);
    co_await m_session->loadUsers();
    // Either the screen or its session may have gone during the load, and the lines below use
    // both.
    if (!self || !m_session)
        co_return;
    QVariantList options;
    for (const UserRecord &user : m_session->users())
        options.append(QVariantMap{
            {QStringLiteral("id"), textOf(user, "id")},
            {QStringLiteral("label"), ShownName::isolated(textOf(user, "display_name")) + QStringLiteral(" · @")
                                           + ShownName::isolated(textOf(user, "username"))},
        });
    // Assigned before the signals, so a view reacting to `peopleReady` reads the new list. If
    // loading fails, the earlier options stay and no signal is sent.
    m_peopleOptions = options;
    emit changed();
    emit peopleReady();
}

void HomePageState::openDirect(const QString &userId)
{
    if (!m_session)
        return;
    guard([this, userId] { return _openDirect(userId); });
}

// The id is a copy because a reference could dangle once the coroutine is suspended.
QCoro::Task<> HomePageState::_openDirect(QString userId)
{
    QPointer<HomePageState> self(this);
    storeDraft();
    emit changed();
    co_await m_session->openDirect(userId);
    if (!self || !m_session)
        co_return;
    // Only now is the direct chat's room id known, so its draft can't be shown earlier as `select`
    // does.
    replaceComposer(m_session->roomId() ? _drafts.value(*m_session->roomId()) : QString());
    emit changed();
}

void HomePageState::send()
{
    if (!m_session)
        return;
    // Text and room are captured now, since both may change before the server answers; `_send`
    // compares against them. Trimming serves only the blank test, and the text goes out with its
    // spaces.
    const QString text = _composer;
    if (text.trimmed().isEmpty() || m_session->sending())
        return;
    const std::optional<QString> room = m_session->roomId();
    guard([this, text, room] { return _send(text, room); });
}

QCoro::Task<> HomePageState::_send(QString text, std::optional<QString> room)
{
    QPointer<HomePageState> self(this);
    co_await m_session->send(text);
    if (!self || !m_session)
        co_return;
    // Text typed while the message travelled, or in another room, stays.
    if (room == m_session->roomId() && _composer == text)
        replaceComposer(QString());
    if (room)
        _drafts.remove(*room);
    emit changed();
}

void HomePageState::loadOlder()
{
    if (!m_session)
        return;
    Session *session = m_session;
    guard([session] { return session->loadOlder(); });
}

void HomePageState::signOut()
{
    if (!m_session || !signOutEnabled())
        return;
    // The task is static and holds its own pointers to call and session, so it can finish even if
    // the screen is destroyed on the way.
    media([call = m_call, session = m_session] { return _signOut(call, session); });
}

QCoro::Task<> HomePageState::_signOut(QPointer<Call> call, QPointer<Session> session)
{
    // Without a call this only resets the call's state. When leaving fails,
    // the notice shows it and the user stays signed in.
    if (call)
        co_await call->leave();
    if (session)
        co_await session->logout();
}

bool HomePageState::composerKey(int key, int modifiers, bool autoRepeat, bool composing)
{
    // Only the main Enter key sends; the keypad's Enter makes a line like
    // any other key.
    if (autoRepeat || key != Qt::Key_Return || (modifiers & (Qt::ShiftModifier | Qt::KeypadModifier)))
        return false;
    // The input method commits its text with Enter.
    if (composing)
        return false;
    // The key counts as handled even when `send` declines: Enter in a blank composer sends nothing
    // and adds no line.
    send();
    return true;
}
