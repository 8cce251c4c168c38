/*
 * Signs sessions in to a development server and checks how unread and mention counts move as
 * messages arrive, are read, or pile up between sign-ins. Before each test init() builds a new
 * server and an empty directory; signIn() then ties a state file, a session and its tracker
 * together and returns once the first scan is done. The tests post through the server object and
 * wait for the tracker, because news reaches it through the event loop. A restart is played by
 * disposing of one session and signing in again over the same state path.
 */
#include "DevServer.h"
#include "api/Failures.h"
#include "local/DeviceStateFile.h"
#include "session/Session.h"
#include "session/UnreadTracker.h"

#include "FakeCredentialStore.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;
using devserver::Fault;

constexpr int kWaitMs = 20000;
using Counts = UnreadTracker::Counts;
Q_DECLARE_METATYPE(UnreadTracker::Counts)

namespace QTest {
template<>
char *toString(const UnreadTracker::Counts &counts)
{
    // QTest frees the returned text with delete[], so it must be a qstrdup() copy: the byte
    // array's own buffer is gone after this statement. Counts{2, 1} prints as "{unread 2, mentions
    // 1}".
    return qstrdup(QByteArray("{unread " + QByteArray::number(counts.unread) + ", mentions "
                              + QByteArray::number(counts.mentions) + "}")
                       .constData());
}
} // namespace QTest

// Unread rooms and mentions against the development server over HTTPS and
// WSS, with the read positions in a state file of the test's own.
class TestUnread : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    std::unique_ptr<devserver::DevServer> m_server;
    QString m_olena, m_taras;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Not renewed by init(), so one store serves the sign-ins of the whole run, for both users and
    // both servers.
    FakeCredentialStore m_store;

    QString statePath() const { return m_dir->filePath(QStringLiteral("state.json")); }

    // The session is given a plain pointer to the file. Members are destroyed in reverse order, so
    // keep the file declared first: it then outlives the session.
    struct Signed {
        std::unique_ptr<DeviceStateFile> file;
        std::unique_ptr<Session> session;
        UnreadTracker *unread() const { return session->unread(); }
    };

    // Signed in, the other rooms looked at once, as the home screen does
    // after its first frame.
    Signed signIn(const QString &username, devserver::DevServer *server = nullptr)
    {
        // A default argument cannot name a member, so null stands for the test's own server.
        server = server ? server : m_server.get();
        Signed s;
        s.file = std::make_unique<DeviceStateFile>(statePath());
        SessionTimings timings;
        timings.refreshInterval = 1h;
        timings.reconnectDelay = 200ms;
        s.session = std::make_unique<Session>(m_store, ApiOptions{20s, {m_tls.ca}}, timings);
        // Set before login, so the positions kept at this path are at hand when the first scan
        // counts.
        s.session->setLocalState(s.file.get());
        auto failure = runTask(s.session->login(server->baseUrl().toString(), username, QStringLiteral("password-1234"),
                                                std::nullopt, std::nullopt));
        // QVERIFY returns without a value and so cannot stand in a function that has a result.
        // qFatal ends the whole run instead.
        if (failure)
            qFatal("sign-in failed");
        s.unread()->scanAll();
        // Both are waited for: a message posted before the event connection is up would not come
        // as live news, and one posted before the scan ends could pass for old on a first start.
        if (!QTest::qWaitFor([&] { return s.session->eventsConnected() && s.unread()->scanDone(); }, kWaitMs))
            qFatal("the session did not settle");
        return s;
    }


    // Reads the file itself, not what a DeviceStateFile holds in memory, so tests that have just
    // changed something call flush() first. A file that is missing, not JSON or a list gives an
    // empty object, and lookups in it give defaults.
    QJsonObject stateOnDisk() const
    {
        QFile file(statePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

private slots:
    void init()
    {
        // Replacing the directory object deletes the previous test's directory with its state
        // file, so no position carries over.
        m_dir = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<devserver::DevServer>();
        m_server->addRoom("general", QStringLiteral("Загальна"));
        m_server->addRoom("streams", QStringLiteral("Стріми"));
        // addUser() gives back the user's id: postMessage() takes it as the author, and the state
        // file keys the account by it. Signing in goes by the username.
        m_olena = m_server->addUser("olena", "password-1234", QStringLiteral("Олена"));
        m_taras = m_server->addUser("taras", "password-1234", QStringLiteral("Тарас"));
        QVERIFY(m_server->listen(m_tls.cert, m_tls.key));
    }
    void cleanup()
    {
        m_server.reset();
        // processEvents() leaves deleteLater() requests pending here, so they are sent by hand.
        // Handling one round can queue more work, hence several.
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    void firstStartMarksNothingUnread()
    {
        // Even numbers go to streams and odd ones to general, 60 each. All of them name olena, so
        // old messages wrongly taken for news would show as mentions too.
        for (int i = 0; i < 120; ++i)
            m_server->postMessage(i % 2 ? "general" : "streams", m_taras, QStringLiteral("@olena старе %1").arg(i));
        Signed olena = signIn("olena");
        QCOMPARE(olena.unread()->counts("general"), Counts{});
        QCOMPARE(olena.unread()->counts("streams"), Counts{});
        QVERIFY(!olena.unread()->anyUnread());
        QVERIFY(olena.file->flush());
        // Ids and numbers only, never a message's text.
        const QByteArray onDisk = QJsonDocument(stateOnDisk()).toJson();
        QVERIFY(!onDisk.contains("старе"));
        const QJsonObject rooms = stateOnDisk()["chat"][m_server->baseUrl().toString()][m_olena].toObject();
        QCOMPARE(rooms["streams"]["read"].toInteger(), olena.unread()->readSeq("streams"));
        // The comparison above would also hold with 0 on both sides, which is what a missing key
        // reads as.
        QVERIFY(olena.unread()->readSeq("streams") > 0);
    }

    void otherRoomsCountTheirNewsAndMentions_data()
    {
        QTest::addColumn<QStringList>("bodies");
        QTest::addColumn<int>("unread");
        QTest::addColumn<int>("mentions");
        QTest::newRow("plain") << QStringList{"привіт", "як справи"} << 2 << 0;
        // Three unread but two mentions: in "x@olena" a letter stands right before the @, so it
        // does not count as one.
        QTest::newRow("@username, any case") << QStringList{"глянь @Olena", "@olena!", "x@olena"} << 3 << 2;
        // The name must stand as a whole word in any case. A further letter or an underscore makes
        // it another word, so the last two bodies are unread without being mentions.
        QTest::newRow("display name as a word")
            << QStringList{"Олена, привіт", "привіт ОЛЕНА!", "Оленаа", "олена_х"} << 4 << 2;
    }
    void otherRoomsCountTheirNewsAndMentions()
    {
        QFETCH(QStringList, bodies);
        QFETCH(int, unread);
        QFETCH(int, mentions);
        Signed olena = signIn("olena");
        QCOMPARE(olena.session->roomId(), std::optional<QString>("general"));
        QSignalSpy arrived(olena.unread(), &UnreadTracker::arrived);
        // Her own message from another device is not news.
        m_server->postMessage("streams", m_olena, QStringLiteral("моє"));
        for (const QString &body : bodies)
            m_server->postMessage("streams", m_taras, body);
        // The inner parentheses keep the comma in the braces from splitting the macro's arguments.
        QTRY_COMPARE_WITH_TIMEOUT(olena.unread()->counts("streams"), (Counts{unread, mentions}), kWaitMs);
        QCOMPARE(olena.unread()->counts("general"), Counts{});
        // Live news is handed on for notifying, her own message not.
        int handed = 0;
        // One signal may carry several messages, so the lists' sizes are summed rather than the
        // signals counted.
        for (const auto &call : arrived)
            handed += call.at(1).value<QList<ChatMessage>>().size();
        QCOMPARE(handed, unread);
    }

    void coalescesRequestsPerRoom()
    {
        Signed olena = signIn("olena");
        const int before = olena.unread()->requestCount();
        // Each answer takes a while: the events of a burst pile up behind it.
        m_server->setFault("GET", "/v1/rooms/streams/messages.*", Fault::delayed(300));
        for (int i = 0; i < 30; ++i)
            m_server->postMessage("streams", m_taras, QStringLiteral("m%1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(olena.unread()->counts("streams").unread, 30, kWaitMs);
        // The counter runs on from sign-in, so only the difference belongs to the burst. A request
        // for each event would make 30.
        const int requests = olena.unread()->requestCount() - before;
        QVERIFY2(requests <= 3, qPrintable(QString::number(requests)));
        QCOMPARE(olena.unread()->counts("general"), Counts{});
    }

    void positionsSurviveARestartPerAccountAndServer()
    {
        {
            // The scope destroys the session and its file object before the next sign-in opens the
            // same path, as a restart would.
            Signed olena = signIn("olena");
            m_server->postMessage("streams", m_taras, QStringLiteral("одне"));
            QTRY_COMPARE_WITH_TIMEOUT(olena.unread()->counts("streams").unread, 1, kWaitMs);
            olena.session->dispose();
        }
        // While she is away.
        m_server->postMessage("streams", m_taras, QStringLiteral("@olena друге"));
        m_server->postMessage("general", m_taras, QStringLiteral("третє"));
        {
            Signed olena = signIn("olena");
            // "одне", left unread before the restart, and "@olena друге", posted while she was
            // away: two unread, one of them a mention.
            QCOMPARE(olena.unread()->counts("streams"), (Counts{2, 1}));
            // The room on screen counts too, until the view reads it.
            QCOMPARE(olena.unread()->counts("general"), (Counts{1, 0}));
            // Only one message is unread in general, so the first unread is also the newest.
            QCOMPARE(olena.unread()->firstUnreadSeq("general"), olena.session->messages().last().seq);
            olena.unread()->setReading(true);
            QCOMPARE(olena.unread()->counts("general"), Counts{});
            // A position past both messages in the room. The last sign-in of this test then finds
            // nothing unread.
            olena.unread()->markRead("streams", olena.unread()->readSeq("streams") + 100);
            olena.session->dispose();
        }
        {
            // Taras on the same device starts afresh: his first start.
            Signed taras = signIn("taras");
            QVERIFY(!taras.unread()->anyUnread());
            taras.session->dispose();
        }
        {
            // The same name on another server is another account.
            devserver::DevServer other;
            other.addRoom("streams", QStringLiteral("Стріми"));
            const QString otherTaras = other.addUser("taras", "password-1234", QStringLiteral("Тарас"));
            other.addUser("olena", "password-1234", QStringLiteral("Олена"));
            // Posted before her first sign-in on this server, so it is old there although it names
            // her. Positions kept for the first server must not matter.
            other.postMessage("streams", otherTaras, QStringLiteral("@olena там"));
            QVERIFY(other.listen(m_tls.cert, m_tls.key));
            Signed olena = signIn("olena", &other);
            QVERIFY(!olena.unread()->anyUnread());
            olena.session->dispose();
        }
        Signed olena = signIn("olena");
        QVERIFY(!olena.unread()->anyUnread());
        // The first level under "chat" is the server's URL: olena and taras on the test's server
        // share one entry, and the other server has the second.
        QCOMPARE(stateOnDisk()["chat"].toObject().size(), 2);
    }

    void aBusyRoomWhileAwayCountsAtLeastAPage()
    {
        {
            // This first sign-in puts down a read position. Without it the next one would be a
            // first start, and nothing would count as unread.
            Signed olena = signIn("olena");
            olena.session->dispose();
        }
        for (int i = 0; i < 150; ++i)
            m_server->postMessage("streams", m_taras, QStringLiteral("m%1").arg(i));
        // Posted last so that it falls on the newest page. Of the 151 messages the newest 100 are
        // counted; a mention among the older 51 would not show.
        m_server->postMessage("streams", m_taras, QStringLiteral("@olena нарешті"));
        Signed olena = signIn("olena");
        // One look at the newest page: more than it holds is unread ("99+").
        QCOMPARE(olena.unread()->counts("streams"), (Counts{100, 1}));
    }

    void twoCopiesOfTheAppKeepEachOthersPositions()
    {
        // run.sh and run-another.sh: one file, two people at once.
        Signed olena = signIn("olena");
        Signed taras = signIn("taras");
        olena.unread()->setLevel("streams", UnreadTracker::Level::All);
        taras.unread()->setLevel("streams", UnreadTracker::Level::Silent);
        // Both file objects were opened before either level was set. If a flush wrote only what
        // its own copy knows, the second one would wipe out olena's "all".
        QVERIFY(olena.file->flush());
        QVERIFY(taras.file->flush());
        const QJsonObject accounts = stateOnDisk()["chat"][m_server->baseUrl().toString()].toObject();
        QCOMPARE(accounts[m_olena]["streams"]["notify"].toString(), QStringLiteral("all"));
        // The file has its own words for the levels: Silent is kept as "none".
        QCOMPARE(accounts[m_taras]["streams"]["notify"].toString(), QStringLiteral("none"));
    }

    void directChatsCountEveryMessageAsAMention()
    {
        Signed olena = signIn("olena");
        // A direct chat that did not exist when she signed in: its first
        // message is news.
        QSignalSpy arrived(olena.unread(), &UnreadTracker::arrived);
        // The new list comes late: the message's event is handled first.
        m_server->setFault("GET", "/v1/rooms", Fault::delayed(500).limitedTo(1));
        const QString direct = m_server->directRoom(m_olena, m_taras);
        m_server->postMessage(direct, m_taras, QStringLiteral("привіт"));
        // The text names nobody, so the mention can come only from the room being a direct chat.
        QTRY_COMPARE_WITH_TIMEOUT(olena.unread()->counts(direct), (Counts{1, 1}), kWaitMs);
        // Handed on for notifying once the list says it is a direct chat,
        // whichever of the two events came first.
        QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 1, kWaitMs);
        QCOMPARE(arrived.first().first().toString(), direct);
        QVERIFY(olena.unread()->isDirect(direct));
        QVERIFY(olena.unread()->isDirect(direct));
        // No level was set in this test: a direct chat starts at All, another room at Mentions.
        QCOMPARE(olena.unread()->level(direct), UnreadTracker::Level::All);
        QCOMPARE(olena.unread()->notifyingUnread(), 1);
        QCOMPARE(olena.unread()->level("streams"), UnreadTracker::Level::Mentions);
    }

    void writingInARoomReadsIt()
    {
        Signed olena = signIn("olena");
        m_server->postMessage("general", m_taras, QStringLiteral("поки не бачила"));
        // General is on screen, yet the message stays unread because setReading(true) was not
        // called.
        QTRY_COMPARE_WITH_TIMEOUT(olena.unread()->counts("general").unread, 1, kWaitMs);
        QVERIFY(!runTask(olena.session->send(QStringLiteral("бачу"))));
        // Compared without waiting: the position must have moved by the time send() has finished.
        QCOMPARE(olena.unread()->counts("general"), Counts{});
        // Written from another device, in a room not on screen.
        m_server->postMessage("streams", m_taras, QStringLiteral("@olena ти тут?"));
        QTRY_COMPARE_WITH_TIMEOUT(olena.unread()->counts("streams"), (Counts{1, 1}), kWaitMs);
        // Posted through the server, so the session learns of it only from an event, and the count
        // has to be waited for.
        m_server->postMessage("streams", m_olena, QStringLiteral("так"));
        QTRY_COMPARE_WITH_TIMEOUT(olena.unread()->counts("streams"), Counts{}, kWaitMs);
    }

    void unreadableStateFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{oops");
        // This row and the next are valid JSON: one is not an object, the other carries a version
        // that is not taken.
        QTest::newRow("a list") << QByteArray("[1,2]");
        QTest::newRow("a newer version") << QByteArray("{\"version\":2,\"chat\":{}}");
        // The length is given because the first byte is zero: read as a C string, the content
        // would be empty.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe", 3);
    }
    void unreadableStateFileIsSetAside()
    {
        QFETCH(QByteArray, content);
        {
            // The scope closes the file, and so writes the bytes out, before signIn() opens the
            // path.
            QFile file(statePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        Signed olena = signIn("olena");
        QVERIFY(!olena.file->setAsidePath().isEmpty());
        QFile aside(olena.file->setAsidePath());
        QVERIFY(aside.open(QIODevice::ReadOnly));
        // Set aside byte for byte, so nothing of the old file is lost.
        QCOMPARE(aside.readAll(), content);
        // Started afresh and written whole.
        QVERIFY(olena.file->flush());
        QCOMPARE(stateOnDisk()["version"].toInt(), DeviceStateFile::kVersion);
        // General has no messages in this test, so 0 is a fair position.
        QVERIFY(olena.unread()->readSeq("general") >= 0);
        QVERIFY(!stateOnDisk()["chat"].toObject().isEmpty());
    }

    void malformedPageChangesNothing()
    {
        Signed olena = signIn("olena");
        m_server->setFault("GET", "/v1/rooms/streams/messages.*",
                           Fault::answering(200, R"([{"seq":"x"}])").limitedTo(1));
        // The bad page is given once, with status 200 and a string for "seq". A later request gets
        // the real page, and both messages must be counted from it.
        m_server->postMessage("streams", m_taras, QStringLiteral("перше"));
        m_server->postMessage("streams", m_taras, QStringLiteral("друге"));
        QTRY_COMPARE_WITH_TIMEOUT(olena.unread()->counts("streams").unread, 2, kWaitMs);
        // One bad page is not reported to her as an error of the session.
        QCOMPARE(olena.session->errorText(), QString());
    }
};

// QCoreApplication is enough here, so the test needs no display. The moc file is included below
// because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestUnread)
#include "tst_unread.moc"
