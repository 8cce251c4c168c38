// Renders the signed-in app against an in-process development server with
// demo data and saves PNGs, for looking at the home screen. Not a test; run
// it through scripts/home-screenshots.sh (Xvfb, so the Material style draws
// everything). PNGs go to the directory given as the first argument, else
// $QUILLMERE_SCREENSHOTS_DIR, else /tmp/shots.
#include "FakeMediaRoom.h"
#include "HomeApp.h"
#include "ui/VoiceControlsState.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

// Walks one signed-in window through a fixed list of scenes and saves a picture of each: plain
// home, unread rooms, a long draft, a call, an empty room, the people dialog and the radio panel.
// main() seeds the server, opens the app and then changes it through its state objects, through
// real clicks and keys, and through the fake media room. All scenes share one server, window and
// session, so each starts from the width, tab and call that the one before left, and their order
// matters. After each change a wait runs the event loop until the app has followed. Results are
// gathered in one flag, so a failed step does not stop the later pictures.
Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

namespace {

// A livelier room than the demo's four messages, so the list fills.
void addConversation(devserver::DevServer &server)
{
    // The ids are looked up by user name, so the accounts must exist already: main() calls
    // seedDemoData() first.
    const QString olena = server.userId("olena"), taras = server.userId("taras"), iryna = server.userId("iryna");
    const QList<QPair<QString, QString>> lines = {
        {taras, QStringLiteral("Хто сьогодні на вечірньому созвоні? Хочу показати новий макет.")},
        {iryna, QStringLiteral("Я буду, але трохи запізнюся — до 19:15.")},
        {olena, QStringLiteral("Я теж. Тарасе, скинь макет сюди заздалегідь, будь ласка, щоб ми встигли подивитися.")},
        {taras, QStringLiteral("Готово, посилання в закріпленому. Там два варіанти головного екрана.")},
        {iryna, QStringLiteral("Другий варіант мені подобається більше: бокова панель читається краще.")},
        {olena, QStringLiteral("Погоджуюся. І кнопка «Радіорубка» нарешті на своєму місці 🎧")},
    };
    // Posted in list order and, in main(), before the app opens, so the app loads these lines as
    // history and does not receive them live.
    for (const auto &[user, body] : lines)
        server.postMessage(QStringLiteral("general"), user, body);
}

// A camera's picture: a figure in front of a window, so scaling and
// cropping show.
QImage cameraPicture()
{
    // A new QImage of this size holds uninitialised pixels; the fillRect over the whole image
    // below gives each of them a colour before anything else is drawn.
    QImage image(640, 360, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(image.rect(), QColor("#2B3A4A"));
    // The window lies right of the centre, x 380 to 580 of 640, so a mirrored picture can be told
    // from a plain one: mirrored, it spans x 60 to 260.
    painter.fillRect(QRect(380, 40, 200, 150), QColor("#8FB8D8"));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#C9785A"));
    // The body reaches y 440 and is cut off at the picture's lower edge, 360. It is drawn before
    // the head, which ends at y 245 and so covers the body's top at 220.
    painter.drawEllipse(QPoint(260, 330), 150, 110);
    painter.setBrush(QColor("#E8B796"));
    painter.drawEllipse(QPoint(260, 160), 70, 85);
    painter.setPen(QPen(Qt::white, 6));
    // With the head's brush still set, drawRect would fill the whole frame and hide the figure.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(image.rect().adjusted(3, 3, -3, -3)); // the edges must show uncut
    return image;
}

// Waits, grabs the window and writes <dir>/<name>.png, replacing a file of that name. The
// directory must exist. The wait runs the event loop, so replies, timers and camera frames still
// arrive during it. On failure it returns false, and callers carry on with the next picture.
bool save(HomeApp &app, const QString &dir, const QString &name)
{
    QTest::qWait(400); // animations and the first frames after a resize
    const QImage image = app.window->grabWindow();
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The radio panel in each of its states, in its three places: served by a
// fault on the state's route and announced by a "music" event.
bool radioPanels(HomeApp &app, const QString &dir)
{
    // Each entry is a name for the file and the exact body the server will answer with. The raw
    // strings need the delimiter j because the first title has a closing bracket right before its
    // quote, which would end a plain raw string. Adjacent pieces join into one JSON text.
    const QList<QPair<QString, QByteArray>> states = {
        {QStringLiteral("silence"), QByteArray("{}")},
        {QStringLiteral("playing"),
         QByteArray(R"j({"current":{"title":"Океан Ельзи — Обійми (Live у Львові, повна версія концерту 2023 року)","kind":"youtube"},)j"
                    R"j("status":"playing","volume":72,"queue":[)j"
                    R"j({"title":"Хвилі Карпат FM · lviv-live.mp3","kind":"radio"},)j"
                    R"j({"title":"YouTube · dQw4w9WgXcQ","kind":"youtube"},)j"
                    R"j({"title":"Дуже довга назва треку, що не вміщається в один рядок і має бути обрізана на другому рядку без шкоди для вигляду","kind":"youtube"}]})j")},
        {QStringLiteral("paused"),
         QByteArray(R"j({"current":{"title":"Радіо Рокс","kind":"radio"},"paused":true,"status":"playing","volume":150,)j"
                    R"j("error":"Потік обірвався. Пробуємо знову.","queue":[{"title":"a","kind":"radio"},{"title":"b","kind":"radio"},)j"
                    R"j({"title":"c","kind":"radio"},{"title":"d","kind":"radio"},{"title":"e","kind":"radio"},)j"
                    R"j({"title":"f","kind":"radio"},{"title":"g","kind":"radio"},{"title":"h","kind":"radio"},)j"
                    R"j({"title":"i","kind":"radio"},{"title":"j","kind":"youtube"}]})j")},
        {QStringLiteral("loading"),
         QByteArray(R"j({"current":{"title":null,"kind":"youtube"},"status":"loading","volume":60,"queue":[]})j")},
    };
    bool ok = true;
    // The fault and the event below both name "general", so this room has to be the open one for
    // its panel to follow them.
    app.home()->openRoom(QStringLiteral("general"));
    ok &= QTest::qWaitFor([&] { return !app.session()->loadingRoom(); }, 5000);
    QObject *sheet = nullptr;
    for (const auto &[name, state] : states) {
        app.server->setFault("GET", QStringLiteral("/v1/rooms/general/music"),
                             devserver::Fault::answering(200, state));
        // The event carries no state, only the room's id, so the app has to ask the route for the
        // rest. The fault is therefore set first; the other way round, the app could fetch the old
        // state.
        app.server->broadcastEventFrame(R"j({"kind":"music","room_id":"general"})j");
        // Compares parsed objects, so key order and spacing do not matter. For "silence" the
        // object is empty, and the wait ends at once if the session holds no music yet.
        ok &= QTest::qWaitFor(
            [&] { return app.session()->music() == QJsonDocument::fromJson(state).object(); }, 5000);
        // The three widths stand for the three places: at 1300 the panel needs no opening, at 1000
        // it is in a sheet opened by the button, at 700 it is a tab of its own.
        for (int width : {1300, 1000, 700}) {
            ok &= app.resize(width, 820);
            if (width == 1000) {
                if (QQuickItem *button = app.item(QStringLiteral("home-radio")))
                    app.click(button);
                // The sheet is made when first opened.
                sheet = app.window->findChild<QObject *>(QStringLiteral("radioSheet"));
                // "opened" turns true only when the opening transition has ended, so the picture
                // does not catch the sheet halfway. A missing sheet fails the run here and is not
                // dereferenced.
                ok &= sheet && QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }, 5000);
            }
            if (width == 700)
                app.home()->setTab(3);
            ok &= save(app, dir, QStringLiteral("radio-%1-%2").arg(name).arg(width));
            if (width == 1000 && sheet) {
                QMetaObject::invokeMethod(sheet, "close");
                // A popup stays visible while its closing transition runs. Waiting for the end
                // keeps the sheet out of the picture at 700.
                ok &= QTest::qWaitFor([&] { return !sheet->property("visible").toBool(); }, 5000);
            }
        }
        // Leaves the radio tab, so that each state starts from the same tab.
        app.home()->setTab(1);
    }
    app.server->clearFaults();
    return ok;
}

} // namespace

// Returns 0 only if each step held. A server or a home screen that does not come up ends the run
// at once, as nothing after it could work.
int main(int argc, char *argv[])
{
    QGuiApplication qapp(argc, argv);
    HomeApp::prepareStyle();
    // The variable is read only when no argument is given: an empty argument skips it and leads
    // straight to the default directory below.
    QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("QUILLMERE_SCREENSHOTS_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp/shots");
    QDir().mkpath(dir);

    // One set of certificates serves both sides: the server gets the certificate and key, and
    // open() gives the app the CA to trust.
    const TestTls tls = TestTls::make();
    // Declared after the QGuiApplication, so it is destroyed before it. Its own members go in
    // reverse order: the QML engine, then the state the engine shows, then the server.
    HomeApp app;
    app.server = std::make_unique<devserver::DevServer>();
    app.server->seedDemoData();
    addConversation(*app.server);
    // Must come before open(), which writes the server's base URL into the stored sign-in.
    if (!app.server->listen(tls.cert, tls.key)) {
        std::fprintf(stderr, "the development server did not start\n");
        return 1;
    }
    app.server->setLiveKit({"wss://media.example.test", "devkey", "a-development-secret-of-32-bytes!"});
    auto media = std::make_unique<FakeMediaEngine>();
    // Ownership moves into the app with open(), so a plain pointer is kept for reaching the fake
    // rooms later. It must not be used once app.state is gone.
    FakeMediaEngine *fakeMedia = media.get();
    if (!app.open(tls, QStringLiteral("olena"), {1300, 820}, std::move(media))) {
        std::fprintf(stderr, "the home screen did not come up\n");
        return 1;
    }
    // Ten is the demo's four messages plus the six from addConversation().
    bool ok = QTest::qWaitFor([&] { return app.session()->messages().size() >= 10; }, 5000);
    for (int width : {1300, 1000, 700}) {
        ok &= app.resize(width, 820);
        ok &= save(app, dir, QStringLiteral("home-%1").arg(width));
    }

    // News in the other rooms: a mention, a busy room, a direct chat.
    {
        // The scan of the rooms is awaited before anything is posted, so the messages below arrive
        // after it and not while it runs.
        app.home()->firstFrameShown();
        ok &= QTest::qWaitFor([&] { return app.session()->unread()->scanDone(); }, 10000);
        const QString taras = app.server->userId("taras"), iryna = app.server->userId("iryna");
        app.server->postMessage(QStringLiteral("streams"), taras, QStringLiteral("@olena глянь трансляцію"));
        app.server->postMessage(QStringLiteral("streams"), iryna, QStringLiteral("Починаємо о восьмій"));
        for (int i = 0; i < 120; ++i)
            app.server->postMessage(QStringLiteral("gaming"), iryna, QStringLiteral("хід %1").arg(i));
        const QString direct = app.server->directRoom(app.server->userId("olena"), taras);
        app.server->postMessage(direct, taras, QStringLiteral("Привіт! Є хвилинка?"));
        UnreadTracker *unread = app.session()->unread();
        // Streams must reach exactly 2, the mention included, and the direct chat 1. For gaming
        // 100 of the 120 posted are enough, since the picture only needs a three-digit count.
        ok &= QTest::qWaitFor([&] {
            return unread->counts(QStringLiteral("gaming")).unread >= 100 && unread->counts(direct).unread == 1
                && unread->counts(QStringLiteral("streams")).unread == 2;
        }, 10000);
        for (int width : {1300, 1000, 700}) {
            ok &= app.resize(width, 820);
            ok &= save(app, dir, QStringLiteral("unread-%1").arg(width));
        }
        // The loop above ended at width 700, which this scene and the room menu rely on.
        app.home()->setTab(0);
        ok &= save(app, dir, QStringLiteral("unread-700-rooms"));
        if (QQuickItem *row = app.item(QStringLiteral("room-streams")))
            QTest::mouseClick(app.window, Qt::RightButton, {},
                              row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        ok &= save(app, dir, QStringLiteral("unread-700-room-menu"));
        QTest::keyClick(app.window, Qt::Key_Escape);
        app.home()->setTab(1);
        ok &= app.resize(1300, 820);
    }

    // The narrow window's other destinations.
    app.home()->setTab(0);
    ok &= save(app, dir, QStringLiteral("home-700-rooms"));
    app.home()->setTab(2);
    ok &= save(app, dir, QStringLiteral("home-700-stage"));
    app.home()->setTab(1);

    // A long draft: the composer stops growing at five lines.
    ok &= app.resize(1000, 820);
    // Seven lines, two more than the composer grows to.
    app.home()->setComposer(QStringLiteral("Список на вечір:\n1. Макет\n2. Плейлист\n3. Голосова кімната\n"
                                           "4. Стрім о 20:00\n5. Ігри після стріму\n6. Ще щось"));
    ok &= save(app, dir, QStringLiteral("home-1000-long-draft"));
    // Emptied, or the draft would stand in the pictures that follow.
    app.home()->setComposer(QString());

    // In a call, with the microphone on, on a wide and a narrow window.
    app.home()->openRoom(QStringLiteral("general"));
    ok &= QTest::qWaitFor([&] { return !app.session()->loadingRoom(); }, 5000);
    app.home()->joinSelected();
    // Here and below, a wait asks for the call's new state and also for mediaBusy() to be over, so
    // that the next command does not start while the last one is still running.
    ok &= QTest::qWaitFor([&] { return app.state->call()->connected() && !app.home()->mediaBusy(); }, 5000);
    app.home()->toggleMicrophone();
    ok &= QTest::qWaitFor([&] { return app.state->call()->microphone() && !app.home()->mediaBusy(); }, 5000);
    ok &= save(app, dir, QStringLiteral("home-1000-call"));

    // Two others in the call, one talking, one with her camera on; the
    // participants tab.
    FakeMediaRoom *room = fakeMedia->lastRoom();
    FakeParticipant *taras = room->addRemote(QStringLiteral("taras"), QStringLiteral("Тарас Шевчук"));
    room->subscribeAudio(taras);
    room->setSpeaking(taras, true);
    FakeParticipant *iryna = room->addRemote(QStringLiteral("iryna"), QStringLiteral("Ірина"));
    room->subscribeAudio(iryna);
    room->setMuted(iryna, media::TrackSource::Microphone, true);
    // Gone with the call.
    QPointer<FakeTrack> camera = room->publishVideo(iryna, media::TrackSource::Camera)->fakeTrack;
    // Her camera keeps sending, so views that open later get a picture too.
    const QVideoFrame picture = FakeTrack::frameOf(cameraPicture());
    QTimer cameraClock;
    // The lambda captures by reference; camera and picture are declared before the clock, so they
    // outlive it. When the track is deleted the QPointer turns null and a tick does nothing.
    QObject::connect(&cameraClock, &QTimer::timeout, [&] {
        if (camera)
            camera->deliverFrame(picture);
    });
    // Ticks are handled only while a wait runs the event loop. save() waits 400 ms, so about four
    // frames arrive before each grab.
    cameraClock.start(100);
    room->addRemote(QStringLiteral("music:general"), QStringLiteral("Радіо"));
    for (int width : {1300, 1000, 700}) {
        ok &= app.resize(width, 820);
        ok &= save(app, dir, QStringLiteral("home-%1-call-video").arg(width));
    }
    ok &= app.resize(1300, 820);
    if (QQuickItem *tab = app.item(QStringLiteral("inspector-tab-Учасники")))
        app.click(tab);
    ok &= save(app, dir, QStringLiteral("home-1300-participants"));
    ok &= app.resize(1000, 820);
    ok &= save(app, dir, QStringLiteral("home-1000-participants"));
    // Her video on a page of its own.
    if (QQuickItem *tile = app.item(QStringLiteral("videoTile"))) {
        app.click(tile);
        ok &= save(app, dir, QStringLiteral("home-1000-video-page"));
        QTest::keyClick(app.window, Qt::Key_Escape);
        // Until it has gone, its overlay takes the clicks below.
        QObject *page = app.window->findChild<QObject *>(QStringLiteral("videoPage"));
        ok &= page && QTest::qWaitFor([&] { return !page->property("visible").toBool(); }, 5000);
    }
    // A person's own sound: their row's menu, and their tile's.
    const auto rightClick = [&](QQuickItem *target) {
        // A missing target is passed over here; the wait for the menu's slider that follows each
        // call then fails the run.
        if (target)
            QTest::mouseClick(app.window, Qt::RightButton, {},
                              target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    };
    // The tab's pages slide: wait until the row stands still in the window.
    const auto showParticipants = [&] {
        if (QQuickItem *tab = app.item(QStringLiteral("inspector-tab-Учасники")))
            app.click(tab);
        QRectF last;
        QElapsedTimer still;
        still.start();
        // A changed rectangle restarts the clock, so success needs 100 ms without movement and the
        // row whole inside the window. A row that is not found gives an empty rectangle, which may
        // let the clock run on, but the test of row still holds the result at false. After 5 s the
        // lambda returns false.
        return QTest::qWaitFor(
            [&] {
                QQuickItem *row = app.item(QStringLiteral("participant-taras"));
                const QRectF at = row ? HomeApp::sceneRect(row) : QRectF();
                if (at != last) {
                    last = at;
                    still.restart();
                }
                const QRectF window(0, 0, app.window->width(), app.window->height());
                return row && still.elapsed() >= 100 && window.contains(at);
            },
            5000);
    };
    ok &= app.resize(1300, 820) && showParticipants();
    // Set before the menu opens, so its slider is drawn at this volume.
    app.state->voice()->setPersonVolume(QStringLiteral("taras"), 1.35);
    rightClick(app.item(QStringLiteral("participant-taras")));
    ok &= QTest::qWaitFor([&] { return app.item(QStringLiteral("personMenu-slider")) != nullptr; }, 5000);
    ok &= save(app, dir, QStringLiteral("home-1300-participant-menu"));
    QTest::keyClick(app.window, Qt::Key_Escape);
    ok &= app.resize(1000, 820);
    rightClick(app.item(QStringLiteral("videoTile")));
    ok &= QTest::qWaitFor([&] { return app.item(QStringLiteral("personMenu-slider")) != nullptr; }, 5000);
    ok &= save(app, dir, QStringLiteral("home-1000-tile-menu"));
    QTest::keyClick(app.window, Qt::Key_Escape);
    // Waits until the slider is no longer shown, so the menu is out of the next picture.
    ok &= QTest::qWaitFor([&] { return app.item(QStringLiteral("personMenu-slider")) == nullptr; }, 5000);

    // Our own camera, shown as in a mirror (the window behind the figure
    // moves to the left), beside hers as she sends it.
    app.home()->toggleCamera();
    ok &= QTest::qWaitFor([&] { return app.state->call()->camera() && !app.home()->mediaBusy(); }, 5000);
    // Taken only after the wait, because the camera's publication is there once the camera is on.
    // The QPointer turns null when the track is deleted.
    QPointer<FakeTrack> ownCamera = room->local->fakePublication(media::TrackSource::Camera)->fakeTrack;
    // A second connection on the same clock: both cameras get the same frame at each tick, so a
    // difference between the two tiles comes from how the app draws them.
    QObject::connect(&cameraClock, &QTimer::timeout, [&] {
        if (ownCamera)
            ownCamera->deliverFrame(picture);
    });
    ok &= save(app, dir, QStringLiteral("home-1000-own-camera"));
    app.home()->toggleCamera();
    ok &= QTest::qWaitFor([&] { return !app.state->call()->camera() && !app.home()->mediaBusy(); }, 5000);

    // Deafened: the bar's button, and our own row.
    app.home()->toggleDeafen();
    ok &= QTest::qWaitFor([&] { return app.state->call()->deafened() && !app.home()->mediaBusy(); }, 5000);
    ok &= save(app, dir, QStringLiteral("home-1000-call-deafened"));
    ok &= app.resize(1300, 820) && showParticipants();
    ok &= save(app, dir, QStringLiteral("home-1300-participants-deafened"));
    ok &= app.resize(1000, 820);
    app.home()->toggleDeafen();
    ok &= QTest::qWaitFor([&] { return !app.state->call()->deafened() && !app.home()->mediaBusy(); }, 5000);
    // Checked first, because the call is a toggle: if the microphone is already back on after
    // undeafening, it would switch it off. The push-to-talk scene needs it on.
    if (!app.state->call()->microphone()) {
        app.home()->toggleMicrophone();
        ok &= QTest::qWaitFor([&] { return app.state->call()->microphone() && !app.home()->mediaBusy(); }, 5000);
    }

    // Push-to-talk: the microphone armed, then its key held.
    app.state->voice()->setPushToTalk(true);
    ok &= QTest::qWaitFor([&] { return app.state->call()->pushToTalk(); }, 5000);
    ok &= save(app, dir, QStringLiteral("home-1000-call-push-to-talk"));
    // A press without a release, so the key stays held while the picture is taken.
    QTest::keyPress(app.window, Qt::Key_QuoteLeft);
    ok &= QTest::qWaitFor([&] { return app.state->call()->talking(); }, 5000);
    ok &= save(app, dir, QStringLiteral("home-1000-call-talking"));
    QTest::keyRelease(app.window, Qt::Key_QuoteLeft);
    ok &= QTest::qWaitFor([&] { return !app.state->call()->talking(); }, 5000);
    app.state->voice()->setPushToTalk(false);
    // Ends push-to-talk here, so the call pictures below show the ordinary microphone.
    ok &= QTest::qWaitFor([&] { return !app.state->call()->pushToTalk(); }, 5000);

    ok &= app.resize(700, 820);
    app.home()->setTab(2);
    ok &= save(app, dir, QStringLiteral("home-700-stage-call"));
    app.home()->setTab(1);
    ok &= app.resize(420, 820);
    ok &= save(app, dir, QStringLiteral("home-420-call"));
    // A voice failure's notice leaves the call's controls free.
    emit app.home()->notice(QStringLiteral("Не вдалося підключитися до голосового сервера."));
    ok &= save(app, dir, QStringLiteral("home-420-call-notice"));
    fakeMedia->lastRoom()->setState(media::ConnectionState::Reconnecting);
    ok &= save(app, dir, QStringLiteral("home-420-reconnecting"));
    // Restored before leaving, so that the call ends from a connected state.
    fakeMedia->lastRoom()->setState(media::ConnectionState::Connected);
    app.home()->leaveCall();
    ok &= QTest::qWaitFor([&] { return !app.home()->inCall() && !app.home()->mediaBusy(); }, 5000);


    // A room with no messages yet, and the people dialog, on a wide window.
    ok &= app.resize(1000, 820);
    app.server->addRoom(QStringLiteral("design"), QStringLiteral("Дизайн"));
    // Its row in the sidebar comes with the stream's room event.
    ok &= QTest::qWaitFor(
        [&] {
            // Looks for the new room by its id, since its place in the list is not fixed here.
            const auto &rooms = app.session()->rooms();
            return std::any_of(rooms.begin(), rooms.end(), [](const RoomRecord &room) {
                return room.value(QStringLiteral("id")).toString() == QStringLiteral("design");
            });
        },
        5000);
    app.home()->openRoom(QStringLiteral("design"));
    ok &= QTest::qWaitFor([&] { return !app.session()->loadingRoom(); }, 5000);
    ok &= save(app, dir, QStringLiteral("home-1000-empty"));
    app.home()->people();
    ok &= QTest::qWaitFor([&] { return app.item(QStringLiteral("people-list")) != nullptr; }, 5000);
    ok &= save(app, dir, QStringLiteral("home-1000-people"));
    // Closed, or the radio button's first click below only closes it.
    QObject *people = app.window->findChild<QObject *>(QStringLiteral("peopleDialog"));
    if (people)
        QMetaObject::invokeMethod(people, "close");
    ok &= people && QTest::qWaitFor([&] { return !people->property("visible").toBool(); }, 5000);

    // Comes last and opens "general" itself, so it does not depend on which room is selected, only
    // on no dialog covering the window.
    ok &= radioPanels(app, dir);
    return ok ? 0 : 1;
}
