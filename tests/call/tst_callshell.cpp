// The application state holds one Call beside the Session and leaves it when
// the window closes.

#include "CallFixture.h"

#include "ui/QuillmereState.h"

#include <QtTest>

// Checks how QuillmereState wires in its Call, with a fake engine and with none. The fixture
// supplies the server side through f.api, while the state under test owns its own Call and
// Session.
class TestCallShell : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();

private slots:
    void closingStartsTheLeaveAndEndsTheSession()
    {
        CallFixture f(m_tls);
        auto engine = std::make_unique<FakeMediaEngine>();
        // The engine moves into the state below, so this pointer is kept for reading the log and
        // is valid only as long as the state lives.
        FakeMediaEngine *media = engine.get();
        QuillmereState state(std::make_unique<FakeCredentialStore>(), ApiOptions{5s, {m_tls.ca}}, std::move(engine));
        QCOMPARE(state.property("call").value<Call *>(), state.call());
        QVERIFY(!runTask(state.call()->join(f.api, QStringLiteral("general"), QStringLiteral("Загальна"))));
        QVERIFY(state.call()->connected());

        state.shutdown();

        // Read straight after shutdown(), with no waiting, so the disconnect must have been
        // started inside it.
        QVERIFY(media->log.contains("room1 disconnect"));
        QVERIFY(!state.call()->room());
        QVERIFY(state.session()->isDisposed());
    }

    void withoutAnEngineJoiningIsRefusedPlainly()
    {
        CallFixture f(m_tls);
        QuillmereState state(std::make_unique<FakeCredentialStore>(), ApiOptions{5s, {m_tls.ca}});
        const std::exception_ptr failure =
            runTask(state.call()->join(f.api, QStringLiteral("general"), QStringLiteral("Загальна")));
        QCOMPARE(failureTextOf(failure), QStringLiteral("Голосові кімнати ще не підтримуються цією версією програми."));
        // The refused join leaves no half-open state behind: neither a room nor a pending join.
        QVERIFY(!state.call()->room() && !state.call()->joining());
    }
};

QTEST_GUILESS_MAIN(TestCallShell)
#include "tst_callshell.moc"
