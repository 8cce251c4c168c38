#pragma once

#include "RoomListModel.h"
#include "call/Call.h"
#include "session/Session.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// State of the home screen, kept while it is on display and across every
// change of width or room: the composer's text, the unsent drafts per room,
// the busy flag of call actions and the destination of narrow windows. Every
// action of the screen starts here and ends here: `guard` turns a failure
// into a brief notice, `media` lets one call action run at a time.
class HomePageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Session *session READ session WRITE setSession NOTIFY changed)
    // The voice call; the screen follows its changes too.
    Q_PROPERTY(Call *call READ call WRITE setCall NOTIFY changed)

    Q_PROPERTY(QString composer READ composer WRITE setComposer NOTIFY composerChanged)
    Q_PROPERTY(QVariantMap drafts READ drafts NOTIFY changed)
    Q_PROPERTY(bool mediaBusy READ mediaBusy NOTIFY changed)
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY changed)

    // The width the screen may take, and the part of the window an on-screen
    // keyboard covers (zero on an ordinary desktop).
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY changed)
    Q_PROPERTY(qreal bottomInset READ bottomInset WRITE setBottomInset NOTIFY changed)
    Q_PROPERTY(bool wide READ wide NOTIFY changed)
    Q_PROPERTY(bool extraWide READ extraWide NOTIFY changed)

    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString barTitle READ barTitle NOTIFY changed)
    Q_PROPERTY(bool roomSelected READ roomSelected NOTIFY changed)
    Q_PROPERTY(QString serverHost READ serverHost NOTIFY changed)
    Q_PROPERTY(QString accountName READ accountName NOTIFY changed)
    Q_PROPERTY(QString accountHandle READ accountHandle NOTIFY changed)
    Q_PROPERTY(bool signOutEnabled READ signOutEnabled NOTIFY changed)
    Q_PROPERTY(RoomListModel *rooms READ rooms CONSTANT)
    // Whether any room holds unread messages (the narrow rooms destination's dot).
    Q_PROPERTY(bool anyUnread READ anyUnread NOTIFY unreadChanged)
    // The people dialog's options, {id, label}, as of the last `people`.
    Q_PROPERTY(QVariantList peopleOptions READ peopleOptions NOTIFY changed)

    // The call bar (HomePageCall.cpp).
    Q_PROPERTY(bool inCall READ inCall NOTIFY changed)            // the call has a media room
    Q_PROPERTY(bool callLive READ callLive NOTIFY changed)        // and it is connected
    Q_PROPERTY(QString callChip READ callChip NOTIFY changed)
    Q_PROPERTY(bool joinShown READ joinShown NOTIFY changed)
    Q_PROPERTY(QString joinLabel READ joinLabel NOTIFY changed)
    Q_PROPERTY(bool joinEnabled READ joinEnabled NOTIFY changed)
    Q_PROPERTY(bool leaveEnabled READ leaveEnabled NOTIFY changed)

public:
    static constexpr qreal kWideWidth = 850;
    static constexpr qreal kExtraWideWidth = 1180;
    static constexpr qsizetype kComposerLimit = 4000;

    using Action = std::function<QCoro::Task<>()>;

    explicit HomePageState(QObject *parent = nullptr);
    ~HomePageState() override;

    Session *session() const { return m_session; }
    void setSession(Session *session);
    Call *call() const { return m_call; }
    void setCall(Call *call);

    QString composer() const { return _composer; }
    // Refuses a text of more than kComposerLimit user-perceived characters:
    // the composer keeps what it had, and composerChanged tells the field.
    void setComposer(const QString &text);
    QVariantMap drafts() const;
    const QHash<QString, QString> &draftMap() const { return _drafts; }
    bool mediaBusy() const { return _mediaBusy; }
    int tab() const { return _tab; }
    void setTab(int tab);

    qreal availableWidth() const { return m_width; }
    void setAvailableWidth(qreal width);
    qreal bottomInset() const { return m_bottomInset; }
    void setBottomInset(qreal inset);
    bool wide() const { return m_width >= kWideWidth; }
    bool extraWide() const { return m_width >= kExtraWideWidth; }

    QString title() const;
    QString barTitle() const;
    bool roomSelected() const;
    QString serverHost() const;
    QString accountName() const;
    QString accountHandle() const;
    bool signOutEnabled() const;
    QString callRoomId() const;
    RoomListModel *rooms() const { return m_rooms; }
    QVariantList peopleOptions() const { return m_peopleOptions; }
    bool anyUnread() const;

    // A room's notification setting from its row's menu: "all", "mentions"
    // or "none".
    Q_INVOKABLE void setRoomLevel(const QString &roomId, const QString &level);
    // The home screen's first frame is on screen: the other rooms may be
    // looked at now without delaying it.
    Q_INVOKABLE void firstFrameShown();

    bool inCall() const;
    bool callLive() const;
    QString callChip() const;
    bool joinShown() const;
    QString joinLabel() const;
    bool joinEnabled() const;
    bool leaveEnabled() const;

    // Runs the action; a failure becomes a notice while the screen is shown.
    // Never fails.
    QCoro::Task<> guard(Action action);
    // Runs the action through `guard` unless another one runs (then returns
    // at once, without queuing it); `mediaBusy` is true meanwhile.
    QCoro::Task<> media(Action action);

    // Chooses a room: keeps the composer's text as the old room's draft,
    // shows the new room's draft and loads the room.
    Q_INVOKABLE void select(const QString &roomId);
    // A tap on a room row: select it and show the chat on narrow windows.
    Q_INVOKABLE void openRoom(const QString &roomId);
    // Loads the people list; `peopleReady` asks the view to offer it.
    Q_INVOKABLE void people();
    // The person chosen in the people dialog: open the direct chat. The
    // destination of narrow windows stays as it is.
    Q_INVOKABLE void openDirect(const QString &userId);
    // Sends the composer's text; the composer is cleared once the server has
    // accepted it, and only if the text is still the one sent.
    Q_INVOKABLE void send();
    Q_INVOKABLE void loadOlder();
    Q_INVOKABLE void signOut();

    // Voice, each through `media`. joinSelected joins the selected room's
    // voice channel (leaving another call first); shareScreen needs the
    // window for the source picker.
    Q_INVOKABLE void joinSelected();
    Q_INVOKABLE void leaveCall();
    Q_INVOKABLE void toggleMicrophone();
    Q_INVOKABLE void toggleDeafen();
    Q_INVOKABLE void toggleCamera();
    Q_INVOKABLE void shareScreen(QObject *window);
    // The call bar's settings button: the screen opens the audio settings
    // page, with or without a call.
    Q_INVOKABLE void audioSettings() { emit audioSettingsRequested(); }
    // A key-down in the composer: true when it sent (or tried to send) and
    // the field must not make a new line.
    Q_INVOKABLE bool composerKey(int key, int modifiers, bool autoRepeat, bool composing);

signals:
    void changed();
    void composerChanged();
    void notice(const QString &text);
    void peopleReady();
    void audioSettingsRequested();
    void unreadChanged();

private:
    QCoro::Task<> _send(QString text, std::optional<QString> room);
    // Runs one of the call's own operations through `media`.
    void callAction(QCoro::Task<> (Call::*operation)());
    QCoro::Task<> _loadPeople();
    QCoro::Task<> _openDirect(QString userId);
    static QCoro::Task<> _signOut(QPointer<Call> call, QPointer<Session> session);
    void replaceComposer(const QString &text);
    void storeDraft();
    void syncRooms();

    QPointer<Session> m_session;
    QPointer<Call> m_call;
    QMetaObject::Connection m_sessionConnection;
    QMetaObject::Connection m_unreadConnection;
    QMetaObject::Connection m_callConnection;
    QMetaObject::Connection m_callNoticeConnection;

    QString _composer;
    QHash<QString, QString> _drafts;
    bool _mediaBusy = false;
    int _tab = 1;

    qreal m_width = 0;
    qreal m_bottomInset = 0;
    RoomListModel *m_rooms;
    QVariantList m_peopleOptions;

    // Keyboard navigation and the chat's places (HomePageNavigation.cpp).
public:
    // Where the chat of a room was left scrolled up: the message at the
    // list's bottom edge, how far it reached below that edge, and the newest
    // message when the list left the bottom. Kept for this run, so the chat
    // comes back there while the arrangement or the room changes.
    struct ChatPlace {
        qint64 seq = 0;
        qreal below = 0;
        qint64 baseline = 0;
    };
    QHash<QString, ChatPlace> &chatPlaces() { return m_chatPlaces; }

    // The room `delta` rows after the selected one in the sidebar's order,
    // going round at the ends; with `unreadOnly` the next such room that
    // holds unread messages. Opens it as a tap on its row does.
    Q_INVOKABLE void stepRoom(int delta, bool unreadOnly);
    // A key no control took: a printable one goes to the composer of the
    // chat on screen (`composerTyped`). True when it did.
    Q_INVOKABLE bool typeToCompose(const QString &text, int modifiers);

signals:
    void composerTyped(const QString &text);

private:
    QHash<QString, ChatPlace> m_chatPlaces;
};
