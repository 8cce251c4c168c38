// The voice stage, the participant chips and the inspector's participants
// list as the application shows them, in each situation of a call and in
// each arrangement, over the scriptable media engine (the media server's
// side of a call cannot be driven step by step otherwise). Buttons and tabs
// are pressed with real pointer events.
#include "FakeMediaRoom.h"
#include "HomeApp.h"
#include "ui/AudioSettingsPanelState.h"
#include "ui/VoiceControlsState.h"

#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// Pulls in the statically linked QML plugin, so its module is found without loading a plugin
// library at run time. The macro belongs at global scope, outside any namespace.
Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using devserver::Fault;
using media::ConnectionState;

namespace {

// How far reach() takes a call. Idle, Requesting and Connecting stop before anyone is listed; the
// other three go through a complete connection with the same three remote participants, and the
// last two then change the state of that room.
enum class Situation { Idle, Requesting, Connecting, Connected, Reconnecting, Dropped };

// Texts of the interface, compared letter by letter. Rewording one in the QML means changing it
// here as well.
const QString kJoin = QStringLiteral("Приєднатися до голосу");
const QString kShare = QStringLiteral("Транслювати екран");
const QString kNotJoined = QStringLiteral("Ще не приєдналися");

} // namespace

// Lets the enum travel through QVariant, which the test data column and QFETCH need. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace and after it.
Q_DECLARE_METATYPE(Situation)

class TestVoiceStage : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    // Owns the server and the whole running application. A test makes it anew, through open() or
    // by hand, and cleanup() destroys it.
    std::unique_ptr<HomeApp> m_app;
    // Points into the application, which owns the engine once open() has handed it over. It is
    // valid only as long as m_app lives, so the two are always cleared together.
    FakeMediaEngine *m_media = nullptr;

    // Starts a server with two rooms, one user and the media settings, then the application signed
    // in as that user. The server is filled before it listens, so the first request already finds
    // everything. The width picks the arrangement: these tests expect the stage below 850, chips
    // over the chat from there on, and the inspector from 1180. Returns false when the server
    // cannot listen or the application does not open.
    bool open(int width)
    {
        m_app = std::make_unique<HomeApp>();
        m_app->server = std::make_unique<devserver::DevServer>();
        auto &s = *m_app->server;
        s.addRoom("general", QStringLiteral("Загальна"));
        s.addRoom("streams", QStringLiteral("Стріми"));
        s.addUser("olena", "password-1234", QStringLiteral("Олена"));
        s.setLiveKit({"wss://media.example.test", "devkey", "a-development-secret-of-32-bytes!"});
        if (!s.listen(m_tls.cert, m_tls.key))
            return false;
        auto engine = std::make_unique<FakeMediaEngine>();
        // Taken before the move below, which leaves the unique_ptr empty.
        m_media = engine.get();
        return m_app->open(m_tls, QStringLiteral("olena"), {width, 800}, std::move(engine));
    }

    HomePageState *home() const { return m_app->home(); }
    Call *call() const { return home()->call(); }
    // Can be null until a join has made a media room, so reach() tests it before reading its
    // state. After a second join it stands for the newer room, so a pointer kept from before may
    // belong to the old one.
    FakeMediaRoom *room() const { return m_media->lastRoom(); }
    QQuickItem *item(const QString &name) const { return m_app->item(name); }
    bool shown(const QString &name) const { return item(name) != nullptr; }
    // A missing item gives a marker text rather than an empty one. Otherwise a title that is not
    // there would pass for the empty title expected on the page of a nameless participant.
    QString textOf(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<not shown>");
    }
    // Waits up to two seconds for the item, since pages and list rows may come a few frames late,
    // and then clicks it. True means only that the click was sent, not that it had its effect, so
    // callers check the result with a waiting macro. On false the warning tells which name was
    // missing.
    bool tap(const QString &name)
    {
        QQuickItem *target = nullptr;
        (void)QTest::qWaitFor([&] { return (target = item(name)) != nullptr; }, 2000);
        if (!target)
            qWarning("nothing shown named %s", qPrintable(name));
        else
            m_app->click(target);
        return target != nullptr;
    }
    // Accepts a null root, so a lookup inside a row that is not there gives null again instead of
    // crashing. Callers that read a property straight from the result still need the item to
    // exist.
    static QQuickItem *within(QQuickItem *root, const QString &name)
    {
        return root ? HomeApp::findItem(root, name) : nullptr;
    }
    // The text of a row's part: "participant-name", "participant-status".
    QString rowText(const QString &identity, const QString &part) const
    {
        QQuickItem *found = within(item("participant-" + identity), part);
        return found ? found->property("text").toString() : QStringLiteral("<not shown>");
    }

    // The identities of the participants list's rows, top to bottom.
    QStringList listedRows() const
    {
        QList<QQuickItem *> shownRows;
        QQuickItem *list = item("participantsList");
        // The rows of a list view are children of its content item, which can hold other items
        // too, and the view may keep hidden rows for reuse. Hence the filter by visibility and by
        // the name's prefix.
        const auto children = list->property("contentItem").value<QQuickItem *>()->childItems();
        for (QQuickItem *row : children) {
            if (row->isVisible() && row->objectName().startsWith("participant-"))
                shownRows << row;
        }
        // The order of child items is the order of creation, not of display, so the rows are
        // sorted by their position. Without this a row inserted at the top could be read last.
        std::sort(shownRows.begin(), shownRows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        QStringList listed;
        for (QQuickItem *row : shownRows)
            listed << row->objectName().mid(int(qstrlen("participant-")));
        return listed;
    }

    // Brings the call into the situation, through the call bar's join button
    // and the media room's own reports. Remote participants join once the
    // call is connected: Тарас speaking, the radio player, one without a name.
    void reach(Situation situation)
    {
        // A failed QVERIFY in this function returns from here only, not from the calling test. A
        // caller that must not go on after a failure has to ask QTest::currentTestFailed() itself.
        if (situation == Situation::Idle)
            return;
        // The fault has to be set before the button is pressed, because the press sends the
        // request. With the answer held back, the call stays at joining and no media room is made.
        if (situation == Situation::Requesting)
            m_app->server->setFault("POST", "/v1/rooms/general/join", Fault::hanging());
        // The room does not exist yet, so its gate can only be closed from the hook that runs when
        // the engine makes it. The closed gate keeps the room at Connecting.
        if (situation == Situation::Connecting)
            m_media->onCreate = [](FakeMediaRoom *room) { room->connectGate.held = true; };
        QVERIFY(tap("callBar-join"));
        if (situation == Situation::Requesting) {
            QTRY_VERIFY(call()->joining());
            QVERIFY(!call()->room());
            return;
        }
        if (situation == Situation::Connecting) {
            QTRY_VERIFY(room() && room()->state == ConnectionState::Connecting);
            return;
        }
        // Both conditions are awaited: the call can be connected while a media operation is still
        // running, and the tests go on to press the switches right after this.
        QTRY_VERIFY(call()->connected() && !home()->mediaBusy());
        // The order of joining is fixed, since tests pick people by index: remotes.at(0) is Taras,
        // at(1) the radio player, at(2) the one without a name. Taras needs audio before he can be
        // shown as speaking.
        FakeParticipant *taras = room()->addRemote("taras", QStringLiteral("Тарас"));
        room()->subscribeAudio(taras);
        room()->setSpeaking(taras, true);
        room()->addRemote("music:general", QStringLiteral("Радіо"));
        room()->addRemote("anon");
        // The state changes only after everyone has joined, so these two situations show what
        // happens to people already listed.
        if (situation == Situation::Reconnecting)
            room()->setState(ConnectionState::Reconnecting);
        if (situation == Situation::Dropped)
            room()->drop();
    }

private slots:
    // Runs once, before the first application is made, as the style has to be chosen before any
    // QML is loaded.
    void initTestCase() { HomeApp::prepareStyle(); }
    // QtTest calls this after each data row, a failed one included, so no application or server
    // reaches the next row. The engine goes with the application, which would leave m_media
    // dangling.
    void cleanup()
    {
        m_app.reset();
        m_media = nullptr;
    }

    void followsTheCall_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<bool>("hasRoom");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("buttonEnabled");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("rows");

        // The rows expected in the inspector's list. The radio player is missing on purpose: it
        // has a chip, which is checked separately, but no row.
        const QStringList everyone{"me", "taras", "anon"};
        struct Case {
            const char *name;
            Situation situation;
            bool hasRoom;
            QString button;
            bool enabled;
            QString title;
            QStringList rows;
        };
        // Having a room and being in the call are different things. While connecting, the room is
        // there but lists nobody and the title still says not joined. After a drop the room and
        // its people stay, yet the title and the button go back to joining. While reconnecting the
        // title stays and the button already offers to join.
        const QList<Case> cases = {
            {"no call", Situation::Idle, false, kJoin, true, kNotJoined, {}},
            {"join requested", Situation::Requesting, false, kJoin, false, kNotJoined, {}},
            {"media room connecting", Situation::Connecting, true, kJoin, false, kNotJoined, {}},
            {"connected", Situation::Connected, true, kShare, true, QStringLiteral("Загальна"), everyone},
            {"reconnecting", Situation::Reconnecting, true, kJoin, true, QStringLiteral("Загальна"), everyone},
            {"dropped by the media room", Situation::Dropped, true, kJoin, true, kNotJoined, everyone},
        };
        // Three widths, one for each arrangement, times six situations make 18 data rows, named
        // like "700, connected".
        for (int width : {700, 1000, 1300}) {
            for (const Case &c : cases)
                QTest::addRow("%d, %s", width, c.name)
                    << width << c.situation << c.hasRoom << c.button << c.enabled << c.title << c.rows;
        }
    }

    void followsTheCall()
    {
        QFETCH(int, width);
        QFETCH(Situation, situation);
        QFETCH(bool, hasRoom);
        QFETCH(QString, button);
        QFETCH(bool, buttonEnabled);
        QFETCH(QString, title);
        QFETCH(QStringList, rows);
        QVERIFY(open(width));
        reach(situation);
        // Needed because a failed check inside reach() ends only reach(). Going on would compare
        // the interface in the wrong situation and bury the first failure under others.
        if (QTest::currentTestFailed())
            return;

        // Everyone in the media room has a chip, the radio player too: on the
        // stage (narrow) or over the chat (wide).
        if (width < 850)
            QVERIFY(tap("nav-2"));
        QTRY_COMPARE(shown("participantChips"), hasRoom);
        for (const QString &identity : rows)
            QVERIFY2(shown("chip-" + identity), qPrintable(identity));
        if (!rows.isEmpty()) {
            QVERIFY(shown("chip-music:general"));
            // Each chip has a part with this name. The plain lookup takes the first one found,
            // which has to be ours since we come first; any other chip is searched from its own
            // item, as in the next line.
            QCOMPARE(textOf("chip-label"), QStringLiteral("Я"));
            QCOMPARE(within(item("chip-anon"), "chip-label")->property("text").toString(), QStringLiteral("Учасник"));
        }

        if (width < 850) {
            QCOMPARE(shown("stage-placeholder"), !hasRoom);
            QCOMPARE(textOf("stage-button"), button);
            QCOMPARE(item("stage-button")->isEnabled(), buttonEnabled);

            // Pressing it joins, shares the screen, or does nothing.
            const qsizetype rooms = m_media->rooms.size();
            QVERIFY(tap("stage-button"));
            // That nothing happens cannot be awaited, so a press that should do nothing gets 100
            // ms to show an effect before the rooms are counted again.
            if (!buttonEnabled) {
                QTest::qWait(100);
                QCOMPARE(m_media->rooms.size(), rooms);
            } else if (button == kShare) {
                QTRY_COMPARE(m_media->picker.opened, 1);
            } else {
                // Joining makes a new media room even where an old one is still there, as after a
                // drop: one room before the press, two after it. Only when the new one is
                // connected does the button turn to sharing.
                QTRY_COMPARE(m_media->rooms.size(), rooms + 1);
                QTRY_VERIFY(call()->connected());
                QTRY_COMPARE(textOf("stage-button"), kShare);
            }
            return;
        }
        // From 850 on there is no stage; the chips checked above sit over the chat. Below 1180
        // there is no inspector either, so the test ends early there.
        QVERIFY(!shown("voiceStage"));
        if (width < 1180) {
            QVERIFY(!shown("participantsList"));
            return;
        }

        // The inspector's second tab.
        QVERIFY(tap("inspector-tab-Учасники"));
        QTRY_VERIFY(shown("participantsList"));
        QTRY_COMPARE(textOf("participants-title"), title);
        QCOMPARE(shown("participants-hint"), !hasRoom);
        if (!hasRoom)
            QCOMPARE(textOf("participants-hint"), QStringLiteral("Приєднайся до голосу, щоб побачити учасників."));
        // Lists make their rows at the next frame.
        QTRY_COMPARE(listedRows(), rows);
    }

    // A tapped tile opens its video over the whole window, titled with the
    // name as it is (empty too); the back control and Escape close it.
    void tileOpensItsVideoPage()
    {
        QVERIFY(open(1000));
        reach(Situation::Connected);
        // Taras and the nameless participant get a camera; the radio player between them gets
        // none, so exactly two tiles appear.
        FakePublication *camera = room()->publishVideo(room()->remotes.at(0), media::TrackSource::Camera);
        room()->publishVideo(room()->remotes.at(2), media::TrackSource::Camera);
        QTRY_COMPARE(tiles().size(), 2);
        QVERIFY(tap("videoTile"));
        // The page is looked up among the window's child objects rather than through item(), and
        // stays valid after closing: the second half of the test opens the same object again.
        QObject *page = m_app->window->findChild<QObject *>("videoPage");
        QVERIFY(page);
        QTRY_VERIFY(page->property("opened").toBool());
        QCOMPARE(textOf("videoPage-title"), QStringLiteral("Тарас"));
        // Comparing the track itself shows that the page plays the tapped tile's video, which the
        // title alone would not prove.
        QCOMPARE(page->property("track").value<QObject *>(), camera->track());
        QQuickItem *picture = item("videoPage-picture");
        QVERIFY(picture->width() <= m_app->window->width() && picture->height() <= m_app->window->height() - 60);
        QVERIFY(tap("videoPage-back"));
        QTRY_VERIFY(!page->property("visible").toBool());

        // The nameless participant's tile, the second one.
        QQuickItem *second = nullptr;
        // Both tiles share one object name, so tap() cannot choose between them. The walk goes
        // through the strip's whole item tree and keeps the tile whose name is empty; only the
        // nameless participant has such a tile here.
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *at) {
            if (at->objectName() == "videoTile" && within(at, "videoTile-name")->property("text").toString().isEmpty())
                second = at;
            for (QQuickItem *child : at->childItems())
                walk(child);
        };
        walk(item("videoTiles"));
        QVERIFY(second);
        m_app->click(second);
        QTRY_VERIFY(page->property("opened").toBool());
        QCOMPARE(textOf("videoPage-title"), QString());
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(!page->property("visible").toBool());
    }

    // The stage button starts and stops a share and keeps its label; the
    // call bar's screen button follows the share.
    void stageButtonStopsAShare()
    {
        QVERIFY(open(700));
        reach(Situation::Connected);
        // What the screen picker will answer. It has to be set before the press that opens the
        // picker.
        m_media->picker.result = media::ScreenSource{QStringLiteral("screen-1"), QStringLiteral("Екран 1"), false};
        QVERIFY(tap("nav-2"));
        QCOMPARE(textOf("callBar-screen"), QStringLiteral("Екран"));
        QVERIFY(tap("stage-button"));
        QTRY_VERIFY(call()->sharing() && !home()->mediaBusy());
        QCOMPARE(textOf("callBar-screen"), QStringLiteral("Зупинити"));
        // The stage button keeps its label while sharing, although a second press stops the share;
        // only the call bar's button changes its text.
        QCOMPARE(textOf("stage-button"), kShare);
        QVERIFY(tap("stage-button"));
        QTRY_VERIFY(!call()->sharing() && !home()->mediaBusy());
        QCOMPARE(textOf("callBar-screen"), QStringLiteral("Екран"));
        QCOMPARE(textOf("stage-button"), kShare);
        // Still one after two presses: stopping a share does not ask for a screen again.
        QCOMPARE(m_media->picker.opened, 1);
    }

    // No room selected (a server without rooms): the button is enabled and
    // does nothing.
    void stageButtonWithoutARoom()
    {
        // Set up by hand because open() always adds two rooms. The rest follows the same order:
        // the user before listening, the engine's pointer before the move.
        m_app = std::make_unique<HomeApp>();
        m_app->server = std::make_unique<devserver::DevServer>();
        m_app->server->addUser("olena", "password-1234", QStringLiteral("Олена"));
        QVERIFY(m_app->server->listen(m_tls.cert, m_tls.key));
        auto engine = std::make_unique<FakeMediaEngine>();
        m_media = engine.get();
        QVERIFY(m_app->open(m_tls, QStringLiteral("olena"), {700, 800}, std::move(engine)));
        QVERIFY(tap("nav-2"));
        QVERIFY(item("stage-button")->isEnabled());
        QCOMPARE(textOf("stage-button"), kJoin);
        QVERIFY(tap("stage-button"));
        QTest::qWait(100);
        QVERIFY(!home()->mediaBusy() && !call()->joining());
        QVERIFY(m_media->rooms.isEmpty());
    }

    void participantRows()
    {
        QVERIFY(open(1300));
        reach(Situation::Connected);
        // Iryna completes the set of states: Taras speaks, "anon" has no audio, we have our
        // microphone off, and she has audio but is silent.
        FakeParticipant *iryna = room()->addRemote("iryna", QStringLiteral("Ірина"));
        room()->subscribeAudio(iryna);
        QVERIFY(tap("inspector-tab-Учасники"));
        QTRY_VERIFY(shown("participant-iryna"));

        QCOMPARE(rowText("me", "participant-name"), QStringLiteral("Я"));
        QCOMPARE(rowText("me", "participant-status"), QStringLiteral("Мікрофон вимкнено"));
        QCOMPARE(rowText("taras", "participant-status"), QStringLiteral("Говорить"));
        QCOMPARE(rowText("anon", "participant-name"), QStringLiteral("Учасник"));
        QCOMPARE(rowText("anon", "participant-status"), QStringLiteral("Мікрофон вимкнено"));
        QCOMPARE(rowText("iryna", "participant-status"), QStringLiteral("На зв’язку"));

        // Colours while speaking: accent, otherwise grey.
        const QColor accent("#72E5C0"), grey("#9AA8B6");
        // Reads the colour of one part of a row as a QColor, so it can be compared with the exact
        // colour values above, however the QML spells them.
        auto colourOf = [&](const QString &identity, const QString &part) {
            return within(item("participant-" + identity), part)->property("color").value<QColor>();
        };
        QCOMPARE(colourOf("taras", "participant-microphone"), accent);
        QCOMPARE(colourOf("taras", "participant-status"), accent);
        QCOMPARE(colourOf("iryna", "participant-microphone"), grey);
        QVERIFY(colourOf("taras", "participant-avatar") != colourOf("iryna", "participant-avatar"));

        // Speaking stops, then the microphone goes off; the rows stay put.
        QQuickItem *tarasRow = item("participant-taras");
        room()->setSpeaking(room()->remotes.first(), false);
        QTRY_COMPARE(rowText("taras", "participant-status"), QStringLiteral("На зв’язку"));
        room()->setMuted(room()->remotes.first(), media::TrackSource::Microphone, true);
        QTRY_COMPARE(rowText("taras", "participant-status"), QStringLiteral("Мікрофон вимкнено"));
        // The very same item as before the changes: the row was updated in place. A model reset
        // would have made a new one and lost its state, such as focus or an open menu.
        QCOMPARE(item("participant-taras"), tarasRow);
        // The microphone is drawn with a character from Unicode's private use area, which only the
        // icon font gives a shape, so it is compared by its code.
        QCOMPARE(within(tarasRow, "participant-microphone")->property("text").toString(), QStringLiteral("\ue02b"));

        // Our own microphone, switched on from the call bar.
        QVERIFY(tap("callBar-microphone"));
        QTRY_COMPARE(rowText("me", "participant-status"), QStringLiteral("На зв’язку"));

        // Deafened: our row says so, the others' rows stay as they were.
        QTRY_VERIFY(!home()->mediaBusy());
        QVERIFY(tap("callBar-deafen"));
        QTRY_VERIFY(call()->deafened());
        // Our microphone is on at this point, so the row shows that being deafened takes
        // precedence over the state of the microphone.
        QTRY_COMPARE(rowText("me", "participant-status"), QStringLiteral("Звук вимкнено"));
        QCOMPARE(rowText("iryna", "participant-status"), QStringLiteral("На зв’язку"));
        // One switch at a time: the next press waits until the media work of the last one is over.
        QTRY_VERIFY(!home()->mediaBusy());
        QVERIFY(tap("callBar-deafen"));
        QTRY_VERIFY(!call()->deafened());
        // The microphone's state is back without being switched on again, so deafening did not
        // lose it.
        QTRY_COMPARE(rowText("me", "participant-status"), QStringLiteral("На зв’язку"));

        // Leaving takes the row.
        room()->removeRemote(iryna);
        QTRY_VERIFY(!shown("participant-iryna"));
    }

    // The call bar's switches and their keys. The keys work from the
    // composer, which has the keyboard and keeps its text; each press
    // switches, the next one switches back; every tooltip names its key.
    void callBarKeys_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("byKey"); // else a tap on the button
        QTest::addColumn<int>("key");
        // Tells the test which state to watch: "microphone" and "deafened" are read from the call,
        // and "left" means that the call has no room any more.
        QTest::addColumn<QString>("state"); // what it switches
        QTest::addColumn<QString>("tipOff");
        QTest::addColumn<QString>("tipOn");
        const QString mic = QStringLiteral("callBar-microphone"), deafen = QStringLiteral("callBar-deafen");
        const QString micOff = QStringLiteral("Увімкнути мікрофон (Ctrl+Shift+M)");
        const QString micOn = QStringLiteral("Вимкнути мікрофон (Ctrl+Shift+M)");
        const QString heard = QStringLiteral("Вимкнути звук (Ctrl+Shift+D)");
        const QString deaf = QStringLiteral("Увімкнути звук (Ctrl+Shift+D)");
        const QString leave = QStringLiteral("Вийти з голосу (Ctrl+Shift+E)");
        // A switch has one row for its button and one for its key, with the same tooltips, so both
        // ways have to lead to the same result.
        QTest::newRow("microphone, button") << mic << false << int(Qt::Key_M) << "microphone" << micOff << micOn;
        QTest::newRow("microphone, Ctrl+Shift+M") << mic << true << int(Qt::Key_M) << "microphone" << micOff << micOn;
        QTest::newRow("deafen, button") << deafen << false << int(Qt::Key_D) << "deafened" << heard << deaf;
        QTest::newRow("deafen, Ctrl+Shift+D") << deafen << true << int(Qt::Key_D) << "deafened" << heard << deaf;
        // Leaving cannot be switched back, so this row gives the same tooltip twice and the test
        // stops before it reads the second.
        QTest::newRow("leave, Ctrl+Shift+E")
            << QStringLiteral("callBar-leave") << true << int(Qt::Key_E) << "left" << leave << leave;
    }
    void callBarKeys()
    {
        QFETCH(QString, button);
        QFETCH(bool, byKey);
        QFETCH(int, key);
        QFETCH(QString, state);
        QVERIFY(open(1000));
        reach(Situation::Connected);
        // Where the keyboard is while writing.
        QQuickItem *composer = item("composer");
        // Key presses go to the item with the focus first. With the text field focused, the test
        // shows that the shortcuts get past it and type nothing into it.
        composer->forceActiveFocus();
        QVERIFY(composer->hasActiveFocus());
        home()->setComposer(QStringLiteral("пишу"));
        // Reads the state named by the data row. The same question serves both directions: true
        // after the first press, false after the second.
        const auto switched = [&] {
            if (state == "microphone")
                return call()->microphone();
            if (state == "deafened")
                return call()->deafened();
            return call()->room() == nullptr;
        };
        const auto press = [&] {
            if (byKey)
                QTest::keyClick(m_app->window, Qt::Key(key), Qt::ControlModifier | Qt::ShiftModifier);
            else
                QVERIFY(tap(button));
        };
        // QTEST looks up the expected value in the data column named by its second argument, which
        // is why the two tooltips are not fetched above.
        QTEST(item(button)->property("tip").toString(), "tipOff");

        press();
        QTRY_VERIFY(switched() && !home()->mediaBusy());
        QCOMPARE(home()->composer(), QStringLiteral("пишу"));
        if (state == "left")
            return;
        QTEST(item(button)->property("tip").toString(), "tipOn");
        press();
        QTRY_VERIFY(!switched() && !home()->mediaBusy());
        QTEST(item(button)->property("tip").toString(), "tipOff");
        QCOMPARE(home()->composer(), QStringLiteral("пишу"));
        // Checked for keys only, since a tap on a button may move the focus to it.
        if (byKey)
            QVERIFY(composer->hasActiveFocus());
    }

    // A key does nothing where its button cannot be pressed: under a page
    // over the screen, or while the call reconnects (leaving still works).
    void callBarKeysOnlyWhereTheirButtonsWork_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("leaves"); // Ctrl+Shift+E ends the call
        QTest::newRow("audio settings page") << "audio settings" << false;
        QTest::newRow("video page") << "video" << false;
        QTest::newRow("reconnecting") << "reconnecting" << true;
    }
    void callBarKeysOnlyWhereTheirButtonsWork()
    {
        QFETCH(QString, where);
        QFETCH(bool, leaves);
        QVERIFY(open(1000));
        reach(where == "reconnecting" ? Situation::Reconnecting : Situation::Connected);
        QObject *page = nullptr;
        if (where == "audio settings") {
            QVERIFY(tap("callBar-audioSettings"));
            // The page may be created only when it is first opened, so each try looks it up again.
            // The assignment inside the condition keeps the pointer for the check at the end.
            QTRY_VERIFY((page = m_app->window->findChild<QObject *>("audioSettingsPage"))
                        && page->property("opened").toBool());
            // Its device lists read, so the log holds still.
            QTRY_VERIFY(m_app->window->findChild<AudioSettingsPanelState *>()
                        && !m_app->window->findChild<AudioSettingsPanelState *>()->loading());
        } else if (where == "video") {
            room()->publishVideo(room()->remotes.at(0), media::TrackSource::Camera);
            QVERIFY(tap("videoTile"));
            QTRY_VERIFY((page = m_app->window->findChild<QObject *>("videoPage")) && page->property("opened").toBool());
        }
        // Taken once the page has settled. A call that a key press makes to the engine and that
        // the engine logs would lengthen the log, even if the visible state looked the same
        // afterwards.
        const QStringList log = m_media->log;
        for (Qt::Key key : {Qt::Key_M, Qt::Key_D})
            QTest::keyClick(m_app->window, key, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!home()->mediaBusy());
        QCOMPARE(call()->microphone(), false);
        QCOMPARE(call()->deafened(), false);
        QCOMPARE(m_media->log, log);

        QTest::keyClick(m_app->window, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        // Only the reconnecting row leaves the call, and it is also the one that sets no page. The
        // other branch may therefore use the pointer without testing it.
        if (leaves) {
            QTRY_VERIFY(!call()->room());
        } else {
            QTRY_VERIFY(!home()->mediaBusy());
            QVERIFY(call()->connected());
            QVERIFY(page->property("visible").toBool());
        }
    }

    // Push-to-talk: the switched-on microphone shows its key while armed
    // and a ring while the key is held and our sound goes out.
    void pushToTalkOnTheMicrophoneButton()
    {
        QVERIFY(open(1000));
        VoiceControlsState *voice = m_app->state->voice();
        // Push-to-talk is on before the call starts, so the microphone is armed from the moment it
        // is switched on.
        voice->setPushToTalk(true);
        reach(Situation::Connected);
        QQuickItem *button = item("callBar-microphone");
        QCOMPARE(button->property("badge").toString(), QString());
        QVERIFY(tap("callBar-microphone"));
        QTRY_VERIFY(call()->microphone() && !home()->mediaBusy());
        // Switched on but with the key up: the button names the key and is tinted, yet nothing is
        // sent. The expected text comes from the voice state, so it follows the key's displayed
        // name.
        QCOMPARE(button->property("badge").toString(), voice->keyName());
        QVERIFY(button->property("tinted").toBool());
        QVERIFY(!button->property("glowing").toBool());
        QVERIFY(!call()->talking());

        // Press and release are sent separately so that the time in between can be examined. The
        // key has to be the one push-to-talk listens to, as the test does not set it.
        QTest::keyPress(m_app->window, Qt::Key_QuoteLeft);
        QTRY_VERIFY(call()->talking());
        QVERIFY(button->property("glowing").toBool());
        QTest::keyRelease(m_app->window, Qt::Key_QuoteLeft);
        QTRY_VERIFY(!call()->talking());
        QVERIFY(!button->property("glowing").toBool());

        // Switched off, the key does nothing and no key is shown.
        QVERIFY(tap("callBar-microphone"));
        QTRY_VERIFY(!call()->microphone() && !home()->mediaBusy());
        QCOMPARE(button->property("badge").toString(), QString());
        QTest::keyPress(m_app->window, Qt::Key_QuoteLeft);
        // Delivers what the key press may have queued, so that talking started by mistake would
        // show in the next check.
        QCoreApplication::processEvents();
        QVERIFY(!call()->talking());
        QTest::keyRelease(m_app->window, Qt::Key_QuoteLeft);
    }

    // Another person's own volume and mute, for us: from their row (right
    // click, or its "⋮" button with the keyboard) and from their tile.
    void personMenu()
    {
        QVERIFY(open(1300));
        reach(Situation::Connected);
        VoiceControlsState *voice = m_app->state->voice();
        QVERIFY(tap("inspector-tab-Учасники"));
        QTRY_VERIFY(shown("participant-taras"));
        // The inspector's page slides in after the tap. The clicks below are aimed at scene
        // coordinates, so they would miss a row that is still moving or partly outside the window.
        QTRY_VERIFY(HomeApp::sceneRect(item("participant-taras")).right() <= m_app->window->width());
        // There is no volume to set for ourselves, so our row lacks the button. A person without a
        // name still has it.
        QVERIFY(!within(item("participant-me"), "participant-more"));
        QVERIFY(within(item("participant-anon"), "participant-more"));

        QQuickItem *row = item("participant-taras");
        QTest::mouseClick(m_app->window, Qt::RightButton, {}, HomeApp::sceneRect(row).center().toPoint());
        QObject *menu = nullptr;
        QTRY_VERIFY((menu = m_app->window->findChild<QObject *>("personMenu")) && menu->property("opened").toBool());
        QCOMPARE(textOf("personMenu-title"), QStringLiteral("Гучність: Тарас"));
        QCOMPARE(textOf("personMenu-percent"), QStringLiteral("100%"));
        QVERIFY(!item("personMenu-mute")->property("checked").toBool());

        // The keyboard: down to the slider, three steps up.
        QTest::keyClick(m_app->window, Qt::Key_Down);
        QTRY_VERIFY(item("personMenu-slider")->hasActiveFocus());
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(m_app->window, Qt::Key_Right);
        // Three presses of the right key take the volume from 1.0 to 1.15, so one step is 0.05,
        // and the text shows it as 115%.
        QTRY_COMPARE(voice->personVolume("taras"), 1.15);
        QCOMPARE(textOf("personMenu-percent"), QStringLiteral("115%"));
        // The volume is kept by identity: changing Taras's leaves the others at 1.0.
        QCOMPARE(voice->personVolume("anon"), 1.0);
        // The pointer: the slider's far end, then the mute.
        QQuickItem *slider = item("personMenu-slider");
        // The slider's track starts after the left padding and is availableWidth long, so their
        // sum is its right end in the slider's own coordinates. A click there has to give the
        // maximum, 2.0 or 200%.
        const qreal right = slider->property("leftPadding").toReal() + slider->property("availableWidth").toReal();
        const QPoint end = slider->mapToScene({right, slider->height() / 2}).toPoint();
        QTest::mouseClick(m_app->window, Qt::LeftButton, {}, end);
        QTRY_COMPARE(voice->personVolume("taras"), 2.0);
        QVERIFY(tap("personMenu-mute"));
        QTRY_VERIFY(voice->personMuted("taras"));
        QTRY_VERIFY(!menu->property("visible").toBool());
        QVERIFY(!voice->personMuted("anon"));

        // Opened again with the keyboard, it shows what was set.
        QQuickItem *more = within(row, "participant-more");
        // The focus is given with the reason of a Tab press, as if the keyboard had brought it
        // there, and Space then presses the button.
        more->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_app->window, Qt::Key_Space);
        QTRY_VERIFY(menu->property("opened").toBool());
        // Muting did not touch the volume: the menu opens again with 200% and the mute ticked, two
        // settings kept apart.
        QCOMPARE(textOf("personMenu-percent"), QStringLiteral("200%"));
        QVERIFY(item("personMenu-mute")->property("checked").toBool());
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());

        // A tile's menu is its person's; ours and the radio player's have
        // none, and a right click never opens the video.
        room()->publishVideo(room()->remotes.at(0), media::TrackSource::Camera);
        room()->publishVideo(room()->remotes.at(1), media::TrackSource::Camera);
        QVERIFY(tap("callBar-camera"));
        QTRY_COMPARE(tiles().size(), 3);
        // Sorted from left to right: ours first, then Taras's and the radio player's, as in the
        // room. The third may lie partly outside the visible strip, so its property is read
        // instead of clicking it.
        const QList<QQuickItem *> cards = tileItems();
        QVERIFY(!cards.at(2)->property("hasMenu").toBool()); // the radio's, scrolled partly out of sight
        for (QQuickItem *tile : cards.mid(0, 2)) {
            const QString name = within(tile, "videoTile-name")->property("text").toString();
            QTest::mouseClick(m_app->window, Qt::RightButton, {}, HomeApp::sceneRect(tile).center().toPoint());
            if (name == QStringLiteral("Тарас")) {
                QTRY_VERIFY(shown("personMenu-title"));
                QCOMPARE(textOf("personMenu-title"), QStringLiteral("Гучність: Тарас"));
                QCOMPARE(textOf("personMenu-percent"), QStringLiteral("200%"));
                QTest::keyClick(m_app->window, Qt::Key_Escape);
                QTRY_VERIFY(!shown("personMenu-title"));
            } else {
                // No menu is expected here, so there is nothing to wait for; the pending events
                // are handled and then its absence is checked.
                QCoreApplication::processEvents();
                QVERIFY2(!shown("personMenu-title"), qPrintable(name));
            }
            QObject *page = m_app->window->findChild<QObject *>("videoPage");
            // The page does not exist until a video has been opened, so a null pointer also counts
            // as not shown.
            QVERIFY2(!page || !page->property("visible").toBool(), qPrintable(name));
        }
    }

    // Our own camera is shown as in a mirror, on its tile and on its page;
    // our screen and the others' cameras are shown as they come.
    void onlyOurOwnCameraIsMirrored_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("own camera") << "own camera" << true;
        QTest::newRow("own screen") << "own screen" << false;
        QTest::newRow("another's camera") << "taras camera" << false;
    }
    void onlyOurOwnCameraIsMirrored()
    {
        QFETCH(QString, video);
        QFETCH(bool, mirrored);
        QVERIFY(open(1000));
        reach(Situation::Connected);
        // A guarded pointer: it turns null when the track is destroyed, so the timer below does
        // not deliver a frame to an object that is gone.
        QPointer<FakeTrack> track;
        if (video == "own camera") {
            QVERIFY(tap("callBar-camera"));
            QTRY_VERIFY(call()->camera() && !home()->mediaBusy());
            track = room()->local->fakePublication(media::TrackSource::Camera)->fakeTrack;
        } else if (video == "own screen") {
            m_media->picker.result = media::ScreenSource{QStringLiteral("screen-1"), QStringLiteral("Екран 1"), false};
            QVERIFY(tap("callBar-screen"));
            QTRY_VERIFY(call()->sharing() && !home()->mediaBusy());
            track = room()->local->fakePublication(media::TrackSource::ScreenShare)->fakeTrack;
        } else {
            track = room()->publishVideo(room()->remotes.at(0), media::TrackSource::Camera)->fakeTrack;
        }
        QVERIFY(track);
        // Red at the left of the picture, blue at the right.
        QImage picture(320, 180, QImage::Format_ARGB32);
        // All blue first, then columns 0 to 159 of 320 are painted red. The two halves differ, so
        // a picture turned left to right cannot be taken for the original.
        picture.fill(Qt::blue);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width() / 2; ++x)
                picture.setPixelColor(x, y, Qt::red);
        const QVideoFrame frame = FakeTrack::frameOf(picture);
        // The frame is delivered every 50 ms rather than once, so the page, whose view appears
        // only after the tap on the tile, gets a picture too.
        QTimer clock;
        connect(&clock, &QTimer::timeout, [&] {
            if (track)
                track->deliverFrame(frame);
        });
        clock.start(50);

        // The colour the window shows at a quarter and at three quarters
        // of the view's width.
        const auto leftAndRight = [&](const QString &view) {
            // Takes its samples at 0.3 and 0.7 of the width, halfway up: in a view 330 wide, 99
            // and 231 from the left, well away from the border between the colours. Until a frame
            // has arrived it gives "no picture", which the waiting comparison simply tries again.
            QQuickItem *shown = item(view);
            if (!shown || !shown->property("hasPicture").toBool())
                return QStringLiteral("no picture");
            const QImage window = m_app->window->grabWindow();
            const QRectF at = HomeApp::sceneRect(shown);
            // The grabbed image is in device pixels while item positions are not. A window 1000
            // wide grabbed as 2000 pixels gives a ratio of 2, and the point is scaled by it.
            const qreal ratio = window.width() / qreal(m_app->window->width());
            auto colour = [&](qreal fraction) {
                const QPointF point(at.left() + fraction * at.width(), at.center().y());
                const QColor c = window.pixelColor((point * ratio).toPoint());
                // The limits leave room for the small shifts that converting and scaling a video
                // frame bring. Anything not clearly red or blue becomes "other" and fails the
                // comparison.
                return c.red() > 180 && c.blue() < 90 ? "red" : c.blue() > 180 && c.red() < 90 ? "blue" : "other";
            };
            return QStringLiteral("%1|%2").arg(colour(0.3), colour(0.7));
        };
        const QString expected = mirrored ? QStringLiteral("blue|red") : QStringLiteral("red|blue");
        QTRY_COMPARE(leftAndRight("videoTile-video"), expected);
        QVERIFY(tap("videoTile"));
        QTRY_COMPARE(leftAndRight("videoPage-video"), expected);
    }

    void namesFromOutsideArePlainAndCutShort()
    {
        QVERIFY(open(1300));
        reach(Situation::Connected);
        const QString markup = QStringLiteral("<b>Жирний</b>");
        // Sixteen characters repeated twelve times make 192, far more than a row or a chip can
        // hold.
        const QString longName = QStringLiteral("Дуже довге ім’я ").repeated(12);
        room()->addRemote("markup", markup);
        room()->addRemote("long", longName);
        QVERIFY(tap("inspector-tab-Учасники"));
        QTRY_VERIFY(shown("participant-long"));

        for (const QString &identity : {QStringLiteral("markup"), QStringLiteral("long")}) {
            QQuickItem *name = within(item("participant-" + identity), "participant-name");
            // The text item's automatic format would take the tags for markup and show the name in
            // bold. Both places are checked, since each has its own text item.
            QCOMPARE(name->property("textFormat").toInt(), int(Qt::PlainText));
            QQuickItem *chip = within(item("chip-" + identity), "chip-label");
            QCOMPARE(chip->property("textFormat").toInt(), int(Qt::PlainText));
        }
        QCOMPARE(rowText("markup", "participant-name"), markup);

        // The long one is elided inside its row and its chip.
        QQuickItem *row = item("participant-long");
        QQuickItem *name = within(row, "participant-name");
        QVERIFY(name->property("truncated").toBool());
        const QRectF rowRect = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
        // Being truncated only means that the text was cut to its item's width; the item could
        // still stick out of the row, so its rectangle is compared as well.
        QVERIFY(rowRect.contains(name->mapRectToScene(QRectF(0, 0, name->width(), name->height()))));
        QQuickItem *chip = item("chip-long");
        QQuickItem *chipLabel = within(chip, "chip-label");
        QVERIFY(chipLabel->property("truncated").toBool());
        QQuickItem *chips = item("participantChips");
        QVERIFY(chip->mapRectToScene(QRectF(0, 0, chip->width(), chip->height())).right()
                <= chips->mapRectToScene(QRectF(0, 0, chips->width(), chips->height())).right() + 0.5);
    }

    // The tile cards shown, left to right.
    QList<QQuickItem *> tileItems() const
    {
        // This helper and tiles() stand among the private slots, but QtTest runs only slots that
        // return nothing, so they are not taken for tests.
        QList<QQuickItem *> cards;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *at) {
            // A hidden item ends the walk for everything inside it, because the visibility of the
            // parent applies to its children too.
            if (!at->isVisible())
                return;
            if (at->objectName() == "videoTile")
                cards << at;
            for (QQuickItem *child : at->childItems())
                walk(child);
        };
        if (QQuickItem *strip = item("videoTiles"))
            walk(strip);
        // The item tree gives no promise about positions, so the cards are sorted by where their
        // left edges are in the window.
        std::sort(cards.begin(), cards.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene({0, 0}).x() < b->mapToScene({0, 0}).x();
        });
        return cards;
    }

    // The tiles under the chips, over the chat (wide) and on the stage
    // (narrow): "name|screen" or "name|camera", left to right.
    QStringList tiles() const
    {
        QStringList found;
        QQuickItem *strip = item("videoTiles");
        if (!strip)
            return found;
        QList<QQuickItem *> cards;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *at) {
            if (!at->isVisible())
                return;
            if (at->objectName() == "videoTile")
                cards << at;
            for (QQuickItem *child : at->childItems())
                walk(child);
        };
        walk(strip);
        std::sort(cards.begin(), cards.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene({0, 0}).x() < b->mapToScene({0, 0}).x();
        });
        // The right edge of the card before. It starts below zero so that the first card, whose
        // left edge is at or after 0, does not count as overlapping.
        qreal right = -1;
        for (QQuickItem *card : cards) {
            // Side by side, never over each other.
            const QRectF at = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
            // A marker is put into the result instead of failing here, so the comparison in the
            // test prints it together with the tiles. With one card ending at 330, the next has to
            // start at 330 or later.
            if (at.left() < right)
                found << QStringLiteral("<overlaps>");
            right = at.right();
            found << within(card, "videoTile-name")->property("text").toString() + '|'
                         + (card->property("screen").toBool() ? "screen" : "camera");
        }
        return found;
    }

    void tilesFollowThePublications_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("expected");
        // The same five scripts run at both widths, ten rows in all, as the strip sits on the
        // stage in one arrangement and over the chat in the other.
        for (int width : {700, 1000}) {
            QTest::addRow("%d, nobody shows video", width) << width << "" << QStringList();
            QTest::addRow("%d, ours first, then in the participant's order", width)
                << width << "own camera, taras screen, taras camera"
                << QStringList({QStringLiteral("Я|camera"), QStringLiteral("Тарас|screen"),
                                QStringLiteral("Тарас|camera")});
            QTest::addRow("%d, a muted camera has no tile", width)
                << width << "taras camera, taras muted" << QStringList();
            QTest::addRow("%d, not yet subscribed", width) << width << "taras announced" << QStringList();
            // In the room's order, whatever the order of publishing.
            QTest::addRow("%d, a nameless camera and the radio player's", width)
                << width << "anon camera, radio camera"
                << QStringList({QStringLiteral("Радіо|camera"), QStringLiteral("|camera")});
        }
    }

    void tilesFollowThePublications()
    {
        QFETCH(int, width);
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        QVERIFY(open(width));
        reach(Situation::Connected);
        FakeParticipant *taras = room()->remotes.at(0);
        FakeParticipant *radio = room()->remotes.at(1);
        FakeParticipant *anon = room()->remotes.at(2);
        // The steps run in the order written. Empty parts are skipped, so an empty script does
        // nothing. A word without a branch below would be passed over silently, so a new step
        // needs its own branch.
        for (const QString &step : script.split(", ", Qt::SkipEmptyParts)) {
            if (step == "own camera") {
                QVERIFY(tap("callBar-camera"));
                // Our own camera goes through the call bar and takes its time, so the script waits
                // for it; the others' videos are set directly in the fake room.
                QTRY_VERIFY(call()->camera() && !home()->mediaBusy());
            } else if (step == "taras screen") {
                room()->publishVideo(taras, media::TrackSource::ScreenShare);
            } else if (step == "taras camera") {
                room()->publishVideo(taras, media::TrackSource::Camera);
            } else if (step == "taras muted") {
                room()->setMuted(taras, media::TrackSource::Camera, true);
            } else if (step == "taras announced") {
                room()->publishVideo(taras, media::TrackSource::Camera, false);
            } else if (step == "anon camera") {
                room()->publishVideo(anon, media::TrackSource::Camera);
            } else if (step == "radio camera") {
                room()->publishVideo(radio, media::TrackSource::Camera);
            }
        }
        // On a narrow window the tiles are on the stage, which has to be opened first. Opening it
        // after the script means that the stage has to show videos published before it was
        // visible.
        if (width < 850)
            QVERIFY(tap("nav-2"));
        QTRY_VERIFY(shown("participantChips"));
        QTRY_COMPARE(tiles(), expected);
        // Without videos the strip itself has to go, not only its tiles, or it would keep its
        // height as an empty band.
        QCOMPARE(shown("videoTiles"), !expected.isEmpty());
        if (expected.isEmpty())
            return;
        QQuickItem *strip = item("videoTiles");
        // The sizes are the same at both widths: a tile keeps its 330 by 215, and more videos do
        // not shrink it.
        QCOMPARE(strip->height(), 215.0);
        QCOMPARE(item("videoTile")->width(), 330.0);
        QCOMPARE(item("videoTile")->height(), 215.0);
        // Below the chips, never over them.
        QQuickItem *chips = item("participantChips");
        QVERIFY(strip->mapToScene({0, 0}).y() >= chips->mapToScene({0, chips->height()}).y());
    }

    void inspectorSwipesBetweenItsTabs()
    {
        QVERIFY(open(1300));
        QQuickItem *tabs = item("inspector-tabs");
        QQuickItem *pages = item("inspector-pages");
        QCOMPARE(tabs->property("currentIndex").toInt(), 0);
        QVERIFY(shown("musicPanel"));

        // Drags the pages sideways around their centre in ten equal moves. For -260 it presses 130
        // to the right of the centre, moves 26 to the left each time and lets go 130 to the left
        // of it. The divisions are whole numbers, so dx should be a multiple of ten to cover the
        // full distance.
        auto swipe = [&](int dx) {
            const QRectF area = pages->mapRectToScene(QRectF(0, 0, pages->width(), pages->height()));
            QPoint at = area.center().toPoint() - QPoint(dx / 2, 0);
            QTest::mousePress(m_app->window, Qt::LeftButton, {}, at);
            for (int i = 0; i < 10; ++i) {
                at.rx() += dx / 10;
                // The 16 ms before each move spread the drag over time, so it is seen as a gesture
                // and not as one jump.
                QTest::mouseMove(m_app->window, at, 16);
            }
            QTest::mouseRelease(m_app->window, Qt::LeftButton, {}, at);
        };
        swipe(-260);
        QTRY_COMPARE(tabs->property("currentIndex").toInt(), 1);
        QTRY_VERIFY(shown("participantsList"));
        // No call was started in this test, so the list's title says that we have not joined.
        QCOMPARE(textOf("participants-title"), kNotJoined);
        swipe(260);
        QTRY_COMPARE(tabs->property("currentIndex").toInt(), 0);

        // A tap on a tab moves the pages.
        QVERIFY(tap("inspector-tab-Учасники"));
        // The link works both ways: above, swiping the pages moved the tabs, and here the tab
        // moves the pages.
        QTRY_COMPARE(pages->property("currentIndex").toInt(), 1);
    }
};

// Unlike a test of models alone, this one opens windows and sends pointer events, so it needs the
// full GUI application object.
QTEST_MAIN(TestVoiceStage)
#include "tst_voicestage.moc"
