// The radio panel as the application shows it, signed in to the development
// server, with real pointer and key events on the offscreen platform. Radio
// states the server would not reach on its own (loading, odd shapes, a
// volume above 100) are served by a fault on the state's route; the call's
// media side is the scriptable engine.
#include "FakeMediaRoom.h"
#include "HomeApp.h"
#include "TaskRunner.h"
#include "ui/MusicPanelState.h"

#include <QJsonDocument>
#include <QUuid>
#include <QRegularExpression>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using devserver::Fault;

namespace {

const QString kMusic = QStringLiteral("/v1/rooms/general/music");
const QString kControl = QStringLiteral("/v1/rooms/general/music/control");

enum class Place { Inspector, Sheet, Destination };

QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

Q_DECLARE_METATYPE(Place)

class TestMusicPanel : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    std::unique_ptr<HomeApp> m_app;
    FakeMediaEngine *m_media = nullptr;

    // Rooms "general" and "streams"; Olena signed in.
    devserver::DevServer &server()
    {
        m_app = std::make_unique<HomeApp>();
        m_app->server = std::make_unique<devserver::DevServer>();
        auto &s = *m_app->server;
        s.addRoom("general", QStringLiteral("Загальна"));
        s.addRoom("streams", QStringLiteral("Стріми"));
        s.addUser("olena", "password-1234", QStringLiteral("Олена"));
        s.setLiveKit({"wss://media.example.test", "devkey", "a-development-secret-of-32-bytes!"});
        return s;
    }

    bool open(int width)
    {
        if (!m_app->server->listen(m_tls.cert, m_tls.key))
            return false;
        auto engine = std::make_unique<FakeMediaEngine>();
        m_media = engine.get();
        // Tall enough that the panel shows down to its queue unscrolled.
        return m_app->open(m_tls, QStringLiteral("olena"), {width, 1150}, std::move(engine))
            && QTest::qWaitFor([&] { return session()->roomIdText() == u"general" && !session()->loadingRoom(); },
                               10000)
            // Events (the radio's among them) reach the app from here on.
            && QTest::qWaitFor([&] { return dev().eventConnectionCount() > 0; }, 10000);
    }

    Session *session() const { return m_app->session(); }
    HomePageState *home() const { return m_app->home(); }
    Call *call() const { return home()->call(); }
    devserver::DevServer &dev() const { return *m_app->server; }

    // Every radio panel on screen.
    QList<QQuickItem *> panels() const
    {
        QList<QQuickItem *> found;
        collect(m_app->window->contentItem(), found);
        return found;
    }
    static void collect(QQuickItem *root, QList<QQuickItem *> &found)
    {
        if (!root->isVisible())
            return;
        if (root->objectName() == u"musicPanel")
            found.append(root);
        for (QQuickItem *child : root->childItems())
            collect(child, found);
    }
    // The one panel on screen (the first when there are more).
    QQuickItem *panel() const
    {
        const auto all = panels();
        return all.isEmpty() ? nullptr : all.first();
    }
    static MusicPanelState *stateOf(QQuickItem *panel)
    {
        return panel ? panel->property("radio").value<MusicPanelState *>() : nullptr;
    }
    MusicPanelState *state() const { return stateOf(panel()); }

    static QQuickItem *in(QQuickItem *panel, const QString &name)
    {
        return panel ? HomeApp::findItem(panel, name) : nullptr;
    }
    QQuickItem *part(const QString &name) const { return in(panel(), name); }
    bool shown(const QString &name) const { return part(name) != nullptr; }
    QString textOf(const QString &name, QQuickItem *within = nullptr) const
    {
        QQuickItem *found = in(within ? within : panel(), name);
        return found ? found->property("text").toString() : QStringLiteral("<not shown>");
    }
    bool enabled(const QString &name, QQuickItem *within = nullptr) const
    {
        QQuickItem *found = in(within ? within : panel(), name);
        return found && found->isEnabled();
    }
    bool tap(const QString &name, QQuickItem *within = nullptr)
    {
        QQuickItem *target = nullptr;
        (void)QTest::qWaitFor([&] { return (target = in(within ? within : panel(), name)) != nullptr; }, 5000);
        if (!target)
            qWarning("nothing shown named %s", qPrintable(name));
        else
            m_app->click(target);
        return target != nullptr;
    }
    bool tapWindow(const QString &name)
    {
        QQuickItem *target = nullptr;
        (void)QTest::qWaitFor([&] { return (target = m_app->item(name)) != nullptr; }, 5000);
        if (target)
            m_app->click(target);
        return target != nullptr;
    }

    // Clicks into the panel's link field and types.
    void typeLink(const QString &text, QQuickItem *within = nullptr)
    {
        QVERIFY(tap(QStringLiteral("music-link"), within));
        QTRY_VERIFY(in(within ? within : panel(), QStringLiteral("music-link"))->hasActiveFocus());
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, m_app->window, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    void eraseLink(int count)
    {
        for (int i = 0; i < count; ++i)
            QTest::keyClick(m_app->window, Qt::Key_Backspace);
    }

    // Shows the panel of that place and returns it.
    QQuickItem *show(Place place)
    {
        switch (place) {
        case Place::Inspector:
            break;
        case Place::Sheet:
            if (!tapWindow(QStringLiteral("home-radio")))
                return nullptr;
            break;
        case Place::Destination:
            if (!tapWindow(QStringLiteral("nav-3")))
                return nullptr;
            break;
        }
        QQuickItem *shownPanel = nullptr;
        (void)QTest::qWaitFor([&] { return (shownPanel = panel()) != nullptr; }, 5000);
        // The sheet rises first; clicks must land where it ends.
        if (place == Place::Sheet) {
            QObject *sheet = m_app->window->findChild<QObject *>(QStringLiteral("radioSheet"));
            if (!QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }, 5000))
                return nullptr;
        }
        return shownPanel;
    }

    // Puts something on air through the session, as another panel would.
    bool queueDirectly(const QString &link)
    {
        return !runTask(session()->enqueueMusic(link, QUuid::createUuid().toString(QUuid::WithoutBraces)));
    }

    // The radio state the server answers from now on, announced by a "music"
    // event so every client reads it.
    bool serveState(const QByteArray &state)
    {
        dev().setFault("GET", kMusic, Fault::answering(200, state));
        dev().broadcastEventFrame(R"({"kind":"music","room_id":"general"})");
        return QTest::qWaitFor([&] { return session()->music() == json(state); }, 10000);
    }

    QJsonObject lastControl() const { return json(dev().lastBody("POST", kControl)); }
    int controls() const { return dev().requestCount("POST", kControl); }

private slots:
    void initTestCase() { HomeApp::prepareStyle(); }
    void cleanup() { m_app.reset(); }

    // What the panel shows of a radio state, and which controls act on it.
    void showsTheState_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("kind");     // the card's kind icon
        QTest::addColumn<QString>("button");   // what the round button shows
        QTest::addColumn<QString>("sends");    // its action; empty: disabled
        QTest::addColumn<QString>("volume");
        QTest::addColumn<double>("slider");

        const QString silence = QStringLiteral("ТИША В ЕФІРІ");
        const QString placeholder = QStringLiteral("Задай настрій кімнаті");
        const QString anything = QStringLiteral("Радіостанція або трек із YouTube");
        const QString together = QStringLiteral("YouTube · спільне прослуховування");
        const QString live = QStringLiteral("Прямий радіопотік");

        QTest::newRow("nothing on air") << QByteArray("{}") << silence << placeholder << anything << "radio"
                                        << "pause" << "" << "60%" << 60.0;
        QTest::newRow("youtube playing")
            << QByteArray(R"({"current":{"title":"Океан Ельзи — Обійми","kind":"youtube"},"status":"playing","volume":35})")
            << "В ЕФІРІ" << "Океан Ельзи — Обійми" << together << "youtube" << "pause" << "pause" << "35%" << 35.0;
        QTest::newRow("paused while loading")
            << QByteArray(R"({"current":{"title":"Радіо Рокс","kind":"radio"},"paused":true,"status":"loading"})")
            << "ПАУЗА" << "Радіо Рокс" << live << "radio" << "play" << "resume" << "60%" << 60.0;
        QTest::newRow("loading")
            << QByteArray(R"({"current":{"title":"Mix","kind":"soundcloud"},"status":"loading","volume":57.5})")
            << "ПІДГОТОВКА" << "Mix" << together << "radio" << "progress" << "pause" << "58%" << 57.5;
        QTest::newRow("no title, volume above 100")
            << QByteArray(R"({"current":{"title":null,"kind":"radio"},"volume":150})")
            << "В ЕФІРІ" << placeholder << live << "radio" << "pause" << "pause" << "150%" << 100.0;
        QTest::newRow("markup shown as text")
            << QByteArray(R"({"current":{"title":"<b>bold</b><img src='https://example.invalid/x.png'>","kind":"youtube"}})")
            << "В ЕФІРІ" << "<b>bold</b><img src='https://example.invalid/x.png'>" << together << "youtube"
            << "pause" << "pause" << "60%" << 60.0;
        // Members of other types than the server's: shown as silence and
        // untitled rows, and the screen stays usable.
        QTest::newRow("odd shapes")
            << QByteArray(R"({"current":"now","queue":[1,{"title":5}],"paused":"yes","volume":"loud","error":7})")
            << silence << placeholder << anything << "radio" << "pause" << "" << "60%" << 60.0;
    }

    void showsTheState()
    {
        QFETCH(QByteArray, state);
        QFETCH(QString, status);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, kind);
        QFETCH(QString, button);
        QFETCH(QString, sends);
        QFETCH(QString, volume);
        QFETCH(double, slider);
        server();
        QVERIFY(open(1300));
        QVERIFY(serveState(state));

        QTRY_COMPARE(textOf("music-status"), status);
        QCOMPARE(textOf("music-title"), title);
        QCOMPARE(part("music-title")->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(textOf("music-subtitle"), subtitle);
        QCOMPARE(part("music-kind")->property("kind").toString(), kind);
        QCOMPARE(part("music-play")->property("shows").toString(), button);
        QCOMPARE(textOf("music-volume"), volume);
        QCOMPARE(part("music-slider")->property("value").toDouble(), slider);
        const bool onAir = !sends.isEmpty();
        for (const char *control : {"music-stop", "music-play", "music-skip", "music-slider"})
            QVERIFY2(enabled(QString::fromLatin1(control)) == onAir, control);
        // Something to join only when something plays.
        QCOMPARE(shown("music-join"), onAir);
        QVERIFY(!shown("music-mute"));

        QVERIFY(tap("music-play"));
        if (onAir) {
            QTRY_COMPARE(controls(), 1);
            QCOMPARE(lastControl(), (QJsonObject{{"action", sends}}));
        } else {
            // A disabled button sends nothing (the click would have arrived by now).
            QVERIFY(tap("music-skip"));
            QVERIFY(!QTest::qWaitFor([&] { return controls() > 0; }, 500));
        }
    }

    void queueRowsAndCounter()
    {
        server();
        QVERIFY(open(1300));
        QCOMPARE(textOf("music-count"), QStringLiteral("0/50"));
        QCOMPARE(textOf("music-queue-empty"), QStringLiteral("Черга вільна. Додай наступний трек."));

        // The first link goes on air, the others wait.
        for (int i = 0; i <= 10; ++i)
            QVERIFY(queueDirectly(QStringLiteral("https://radio.example/%1.mp3").arg(i)));
        QVERIFY(queueDirectly(QStringLiteral("https://www.youtube.com/watch?v=abc")));
        QTRY_COMPARE(textOf("music-count"), QStringLiteral("11/50"));
        QVERIFY(!shown("music-queue-empty"));
        QCOMPARE(textOf("number", part("music-queue-01")), QStringLiteral("01"));
        QCOMPARE(textOf("title", part("music-queue-01")), QStringLiteral("radio.example · 1.mp3"));
        QCOMPARE(textOf("number", part("music-queue-09")), QStringLiteral("09"));
        QCOMPARE(textOf("number", part("music-queue-10")), QStringLiteral("10"));
        QCOMPARE(in(part("music-queue-10"), "kind")->property("kind").toString(), QStringLiteral("radio"));
        QCOMPARE(in(part("music-queue-11"), "kind")->property("kind").toString(), QStringLiteral("youtube"));
        QVERIFY(!shown("music-queue-12"));
    }

    // The transport, the slider and the link are one action at a time; the
    // join and the device mute stay usable.
    void busyPanelTakesNoSecondAction()
    {
        server();
        QVERIFY(open(1300));
        QVERIFY(queueDirectly(QStringLiteral("https://radio.example/live.mp3")));
        QTRY_VERIFY(enabled("music-skip"));
        dev().setFault("POST", kControl, Fault::delayed(1500).limitedTo(1));

        QVERIFY(tap("music-skip"));
        QTRY_VERIFY(state()->busy());
        for (const char *control : {"music-stop", "music-play", "music-skip", "music-slider", "music-link", "music-add"})
            QVERIFY2(!enabled(QString::fromLatin1(control)), control);
        QVERIFY(enabled("music-join"));
        QVERIFY(tap("music-stop"));
        QTRY_VERIFY_WITH_TIMEOUT(!state()->busy(), 10000);
        QCOMPARE(controls(), 1);
        QCOMPARE(lastControl(), (QJsonObject{{"action", "skip"}}));
        // Skipped past the only item: silence, the controls off again.
        QCOMPARE(textOf("music-status"), QStringLiteral("ТИША В ЕФІРІ"));
        QVERIFY(enabled("music-link"));
        QVERIFY(!enabled("music-skip"));
    }

    // A link typed with spaces is sent trimmed; after a failure the link and
    // its nonce stay for the retry, and a changed link gets a new nonce.
    void linkKeepsItsNonceUntilChanged()
    {
        server();
        QVERIFY(open(1300));
        const auto sent = [&] { return json(dev().lastBody("POST", kMusic)); };
        const auto posts = [&] { return dev().requestCount("POST", kMusic); };

        // Nothing typed, or only spaces: no request, no message.
        QVERIFY(tap("music-add"));
        typeLink(QStringLiteral("   "));
        QTest::keyClick(m_app->window, Qt::Key_Return);
        QVERIFY(!QTest::qWaitFor([&] { return posts() > 0; }, 300));
        QCOMPARE(textOf("music-error"), QStringLiteral("<not shown>"));
        eraseLink(3);

        dev().setFault("POST", kMusic, Fault::answering(503, R"({"error":"Радіо тимчасово недоступне"})").limitedTo(1));
        typeLink(QStringLiteral(" https://radio.example/live.mp3  "));
        QTest::keyClick(m_app->window, Qt::Key_Return);
        QTRY_COMPARE(textOf("music-error"), QStringLiteral("Радіо тимчасово недоступне"));
        QCOMPARE(posts(), 1);
        const QString first = sent().value("nonce").toString();
        QCOMPARE(sent().value("url").toString(), QStringLiteral("https://radio.example/live.mp3"));
        QCOMPARE(sent().keys(), (QStringList{"nonce", "url"}));
        QVERIFY(QRegularExpression(
                    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(first)
                    .hasMatch());
        QCOMPARE(textOf("music-link"), QStringLiteral(" https://radio.example/live.mp3  "));

        // The same link again: the same nonce; it goes on air, the field and
        // the error line empty.
        QVERIFY(tap("music-add"));
        QTRY_COMPARE(textOf("music-status"), QStringLiteral("В ЕФІРІ"));
        QCOMPARE(posts(), 2);
        QCOMPARE(sent().value("nonce").toString(), first);
        QCOMPARE(textOf("music-link"), QString());
        QCOMPARE(textOf("music-error"), QStringLiteral("<not shown>"));

        // A new link fails; edited, it is another request with a new nonce.
        dev().setFault("POST", kMusic, Fault::answering(502, R"({"error":"Сервер радіо не відповів"})").limitedTo(1));
        typeLink(QStringLiteral("https://radio.example/two.mp3"));
        QVERIFY(tap("music-add"));
        QTRY_COMPARE(textOf("music-error"), QStringLiteral("Сервер радіо не відповів"));
        const QString second = sent().value("nonce").toString();
        QVERIFY(second != first);
        QVERIFY(tap("music-link"));
        QTest::keyClick(m_app->window, Qt::Key_End);
        eraseLink(4);
        for (const QChar c : QStringLiteral(".ogg"))
            QTest::sendKeyEvent(QTest::Click, m_app->window, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::keyClick(m_app->window, Qt::Key_Return);
        QTRY_COMPARE(textOf("music-count"), QStringLiteral("1/50"));
        QCOMPARE(sent().value("url").toString(), QStringLiteral("https://radio.example/two.ogg"));
        QVERIFY(sent().value("nonce").toString() != second);
        QCOMPARE(textOf("music-error"), QStringLiteral("<not shown>"));
    }

    // A full queue: the server's refusal is the error line, the link stays.
    void fullQueueRefusalIsShown()
    {
        server();
        QVERIFY(open(1300));
        // One on air and fifty waiting.
        for (int i = 0; i <= 50; ++i)
            QVERIFY(queueDirectly(QStringLiteral("https://radio.example/%1.mp3").arg(i)));
        QTRY_COMPARE(textOf("music-count"), QStringLiteral("50/50"));
        QCOMPARE(textOf("number", part("music-queue-50")), QStringLiteral("50"));

        typeLink(QStringLiteral("https://radio.example/one-more.mp3"));
        QTest::keyClick(m_app->window, Qt::Key_Return);
        QTRY_COMPARE(textOf("music-error"), QStringLiteral("Черга заповнена: не більше 50 треків"));
        QCOMPARE(textOf("music-link"), QStringLiteral("https://radio.example/one-more.mp3"));
        QCOMPARE(textOf("music-count"), QStringLiteral("50/50"));
    }

    // Dragging shows the value and sends nothing; letting go sends it once,
    // rounded, and the slider then shows the room's volume as read back.
    void sliderSendsWhenLetGo()
    {
        server();
        QVERIFY(open(1300));
        QVERIFY(queueDirectly(QStringLiteral("https://radio.example/live.mp3")));
        QQuickItem *slider = nullptr;
        QTRY_VERIFY((slider = part("music-slider")) && slider->isEnabled());

        const auto at = [&](double share) {
            return slider->mapToScene(QPointF(slider->width() * share, slider->height() / 2)).toPoint();
        };
        QTest::mousePress(m_app->window, Qt::LeftButton, {}, at(0.5));
        for (double share = 0.5; share >= 0.2; share -= 0.05)
            QTest::mouseMove(m_app->window, at(share));
        QTRY_VERIFY(slider->property("value").toDouble() < 40);
        const double dragged = slider->property("value").toDouble();
        QCOMPARE(textOf("music-volume"), QStringLiteral("%1%").arg(qRound(dragged)));
        QVERIFY(!QTest::qWaitFor([&] { return controls() > 0; }, 300));

        QTest::mouseRelease(m_app->window, Qt::LeftButton, {}, at(0.2));
        QTRY_COMPARE(controls(), 1);
        const int released = qRound(slider->property("value").toDouble());
        QCOMPARE(lastControl(), (QJsonObject{{"action", "volume"}, {"volume", released}}));
        QTRY_VERIFY(!state()->busy());
        QCOMPARE(session()->music().value("volume").toInt(), released);
        QCOMPARE(textOf("music-volume"), QStringLiteral("%1%").arg(released));

        // Read back whatever the server holds, also after a refusal.
        dev().setFault("POST", kControl, Fault::answering(400, R"({"error":"Гучність не змінено"})").limitedTo(1));
        QTest::mouseClick(m_app->window, Qt::LeftButton, {}, at(0.9));
        QTRY_COMPARE(textOf("music-error"), QStringLiteral("Гучність не змінено"));
        QTRY_COMPARE(textOf("music-volume"), QStringLiteral("%1%").arg(released));
        QCOMPARE(slider->property("value").toDouble(), double(released));
    }

    void releasedVolumeIsRounded_data()
    {
        QTest::addColumn<double>("released");
        QTest::addColumn<int>("sent");
        QTest::newRow("half up") << 57.5 << 58;
        QTest::newRow("below half") << 57.49 << 57;
        QTest::newRow("first half") << 0.5 << 1;
        QTest::newRow("top") << 99.5 << 100;
    }

    void releasedVolumeIsRounded()
    {
        QFETCH(double, released);
        QFETCH(int, sent);
        server();
        QVERIFY(open(1300));
        QVERIFY(queueDirectly(QStringLiteral("https://radio.example/live.mp3")));
        QTRY_VERIFY(state()->transportEnabled());
        state()->dragVolume(released);
        QCOMPARE(controls(), 0);
        state()->releaseVolume(released);
        QTRY_COMPARE(controls(), 1);
        QCOMPARE(lastControl(), (QJsonObject{{"action", "volume"}, {"volume", sent}}));
    }

    // The inspector, the sheet and the narrow destination have a panel
    // each: a link typed or a request running in one is not in another, and
    // a sheet opened again starts empty.
    void eachPlaceHasItsOwnPanel()
    {
        server();
        QVERIFY(open(1000));
        QQuickItem *sheetPanel = show(Place::Sheet);
        QVERIFY(sheetPanel);
        typeLink(QStringLiteral("https://radio.example/sheet.mp3"), sheetPanel);
        dev().setFault("POST", kMusic, Fault::delayed(2000).limitedTo(1));
        QTest::keyClick(m_app->window, Qt::Key_Return);
        QTRY_VERIFY(stateOf(sheetPanel)->busy());

        // Made extra-wide with the sheet still open: the inspector's panel is
        // another, idle and empty.
        QVERIFY(m_app->resize(1300, 1150));
        QTRY_COMPARE(panels().size(), 2);
        QQuickItem *inspectorPanel = panels().first() == sheetPanel ? panels().last() : panels().first();
        QVERIFY(!stateOf(inspectorPanel)->busy());
        QVERIFY(enabled("music-add", inspectorPanel));
        QCOMPARE(textOf("music-link", inspectorPanel), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!stateOf(sheetPanel)->busy(), 10000);
        QTRY_COMPARE(textOf("music-title", inspectorPanel), QStringLiteral("radio.example · sheet.mp3"));

        // The sheet's failure stays in the sheet.
        dev().setFault("POST", kMusic, Fault::answering(400, R"({"error":"Посилання недійсне"})").limitedTo(1));
        typeLink(QStringLiteral("https://radio.example/bad"), sheetPanel);
        QTest::keyClick(m_app->window, Qt::Key_Return);
        QTRY_COMPARE(textOf("music-error", sheetPanel), QStringLiteral("Посилання недійсне"));
        QCOMPARE(textOf("music-error", inspectorPanel), QStringLiteral("<not shown>"));

        QObject *sheet = m_app->window->findChild<QObject *>(QStringLiteral("radioSheet"));
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY(!sheet->property("visible").toBool());
        QVERIFY(m_app->resize(1000, 1150));
        sheetPanel = show(Place::Sheet);
        QVERIFY(sheetPanel);
        QCOMPARE(textOf("music-link", sheetPanel), QString());
        QCOMPARE(textOf("music-error", sheetPanel), QStringLiteral("<not shown>"));
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY(!sheet->property("visible").toBool());

        // The narrow destination: its own panel of the same radio.
        QVERIFY(m_app->resize(700, 1150));
        QQuickItem *destination = show(Place::Destination);
        QVERIFY(destination);
        QCOMPARE(panels().size(), 1);
        QCOMPARE(textOf("music-title", destination), QStringLiteral("radio.example · sheet.mp3"));
        QCOMPARE(textOf("music-link", destination), QString());
        QVERIFY(enabled("music-add", destination));
    }

    // Another room gets a fresh panel: the half-typed link, the error line
    // and the kept nonce are gone, also on coming back.
    void roomChangeStartsAfresh_data()
    {
        QTest::addColumn<Place>("place");
        QTest::newRow("inspector") << Place::Inspector;
        QTest::newRow("narrow destination") << Place::Destination;
    }

    void roomChangeStartsAfresh()
    {
        QFETCH(Place, place);
        server();
        QVERIFY(open(place == Place::Inspector ? 1300 : 700));
        QVERIFY(show(place));
        dev().setFault("POST", kMusic, Fault::answering(503, R"({"error":"Радіо тимчасово недоступне"})").limitedTo(1));
        typeLink(QStringLiteral("https://radio.example/live.mp3"));
        QTest::keyClick(m_app->window, Qt::Key_Return);
        QTRY_COMPARE(textOf("music-error"), QStringLiteral("Радіо тимчасово недоступне"));
        const QString nonce = json(dev().lastBody("POST", kMusic)).value("nonce").toString();
        QCOMPARE(state()->nonce(), nonce);

        home()->select(QStringLiteral("streams"));
        QTRY_COMPARE(session()->roomIdText(), QStringLiteral("streams"));
        QTRY_COMPARE(textOf("music-link"), QString());
        QCOMPARE(textOf("music-error"), QStringLiteral("<not shown>"));
        QCOMPARE(state()->nonce(), QString());

        home()->select(QStringLiteral("general"));
        QTRY_COMPARE(session()->roomIdText(), QStringLiteral("general"));
        QTRY_VERIFY(!session()->loadingRoom());
        QCOMPARE(textOf("music-link"), QString());
        // The same link typed again is a new request.
        typeLink(QStringLiteral("https://radio.example/live.mp3"));
        QTest::keyClick(m_app->window, Qt::Key_Return);
        QTRY_COMPARE(textOf("music-status"), QStringLiteral("В ЕФІРІ"));
        QVERIFY(json(dev().lastBody("POST", kMusic)).value("nonce").toString() != nonce);
    }

    // The radio's own failure comes with a "music" event; the panel's own
    // failure is shown over it until the next action starts.
    void radioFailureArrivesWithItsEvent()
    {
        server();
        QVERIFY(open(1300));
        QVERIFY(queueDirectly(QStringLiteral("https://radio.example/live.mp3")));
        QTRY_VERIFY(enabled("music-skip"));

        dev().setRadioError(QStringLiteral("general"), QStringLiteral("Потік не відповідає"));
        // Sooner than the periodic refresh (10 s) would bring it.
        QTRY_COMPARE_WITH_TIMEOUT(textOf("music-error"), QStringLiteral("Потік не відповідає"), 8000);
        QCOMPARE(part("music-error")->property("textFormat").toInt(), int(Qt::PlainText));

        dev().setFault("POST", kControl, Fault::answering(409, R"({"error":"Зачекай трохи"})").limitedTo(1));
        QVERIFY(tap("music-play"));
        QTRY_COMPARE(textOf("music-error"), QStringLiteral("Зачекай трохи"));
        QVERIFY(tap("music-play"));
        QTRY_COMPARE(textOf("music-status"), QStringLiteral("ПАУЗА"));
        // The server forgets the radio's failure once someone acts on the
        // radio, and the panel's own is gone with the new action.
        QTRY_COMPARE(textOf("music-error"), QStringLiteral("<not shown>"));

        dev().setRadioError(QStringLiteral("general"), QStringLiteral("Потік обірвався"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf("music-error"), QStringLiteral("Потік обірвався"), 8000);
    }

    // In the selected room's call the panel offers the device mute, which
    // silences only the radio player's audio here; in another room's call it
    // offers to join.
    void listeningAndTheDeviceMute()
    {
        server();
        QVERIFY(open(1300));
        QVERIFY(queueDirectly(QStringLiteral("https://radio.example/live.mp3")));
        QTRY_VERIFY(shown("music-join"));
        QCOMPARE(textOf("music-join"), QStringLiteral("Приєднатися й слухати"));
        QVERIFY(!shown("music-mute"));

        QVERIFY(tap("music-join"));
        QTRY_VERIFY_WITH_TIMEOUT(call()->connected() && !home()->mediaBusy(), 10000);
        QTRY_VERIFY(shown("music-mute"));
        QVERIFY(!shown("music-join"));
        QCOMPARE(textOf("music-mute"), QStringLiteral("Вимкнути лише для мене"));

        FakeMediaRoom *room = m_media->lastRoom();
        FakeTrack *radio = room->subscribeAudio(room->addRemote(QStringLiteral("music:general"), QStringLiteral("Радіо")));
        FakeTrack *taras = room->subscribeAudio(room->addRemote(QStringLiteral("taras"), QStringLiteral("Тарас")));
        QVERIFY(tap("music-mute"));
        QTRY_COMPARE(textOf("music-mute"), QStringLiteral("Увімкнути музику для мене"));
        QVERIFY(!radio->isEnabled());
        QVERIFY(taras->isEnabled());
        // Nothing goes to the server: the mute is this device's.
        QCOMPARE(controls(), 0);
        QVERIFY(tap("music-mute"));
        QTRY_COMPARE(textOf("music-mute"), QStringLiteral("Вимкнути лише для мене"));
        QVERIFY(radio->isEnabled());

        // Another room, with its own radio playing: the call is elsewhere.
        home()->select(QStringLiteral("streams"));
        QTRY_VERIFY(session()->roomIdText() == u"streams" && !session()->loadingRoom());
        QVERIFY(!shown("music-join"));
        QVERIFY(queueDirectly(QStringLiteral("https://radio.example/other.mp3")));
        QTRY_VERIFY(shown("music-join"));
        QVERIFY(!shown("music-mute"));

        // A dropped call is not listening either.
        home()->select(QStringLiteral("general"));
        QTRY_VERIFY(session()->roomIdText() == u"general" && !session()->loadingRoom());
        QTRY_VERIFY(shown("music-mute"));
        room->setState(media::ConnectionState::Reconnecting);
        QTRY_VERIFY(shown("music-join"));
    }
};

QTEST_MAIN(TestMusicPanel)
#include "tst_musicpanel.moc"
