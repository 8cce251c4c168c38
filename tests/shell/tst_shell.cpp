/*
 * Loads the real root QML against an in-memory credential store and, in most tests, a scripted
 * HTTPS server, and checks which view the root loader holds as the session changes. Each test
 * calls start(), which builds the store, the state and the engine in that order, then polls view()
 * with QTRY_COMPARE because the session works asynchronously. A test that needs a server declares
 * it before the App, so the App is torn down while the server still exists.
 */
#include "ui/QuillmereState.h"

#include "FakeCredentialStore.h"
#include "ScriptedHttpsServer.h"
#include "TestTls.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using Response = ScriptedHttpsServer::Response;

namespace {
const QByteArray kUser = "{\"id\":\"u1\",\"username\":\"olena\",\"display_name\":\"Олена\"}";
}

// The root view follows the session: progress, sign-in, home.
class TestShell : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();

    // Members are destroyed in reverse order: the engine and its QML objects go first, then the
    // state, which was given the store. The raw store and window pointers own nothing and must not
    // outlive state and engine.
    struct App {
        FakeCredentialStore *store;
        std::unique_ptr<QuillmereState> state;
        std::unique_ptr<QQmlApplicationEngine> engine;
        QQuickWindow *window = nullptr;

        // Gives the objectName of the loaded item, or an empty string when the loader or its item
        // is absent, so a comparison can be retried while nothing is loaded. Needs a non-null
        // window.
        QString view() const
        {
            auto loader = window->findChild<QObject *>("rootView");
            auto item = loader ? loader->property("item").value<QObject *>() : nullptr;
            return item ? item->objectName() : QString();
        }
    };

    std::unique_ptr<App> start(std::optional<QString> storedEntry)
    {
        auto app = std::make_unique<App>();
        auto store = std::make_unique<FakeCredentialStore>();
        app->store = store.get();
        if (storedEntry)
            store->entries.insert("session", *storedEntry);
        app->state = std::make_unique<QuillmereState>(std::move(store), ApiOptions{std::chrono::seconds(5), {m_tls.ca}});
        // Set before load(), so the instance is already in place while the QML objects are being
        // created.
        QuillmereState::setInstance(app->state.get());
        app->engine = std::make_unique<QQmlApplicationEngine>();
        app->engine->addImportPath(QStringLiteral("qrc:/"));
        app->engine->load(QUrl("qrc:/Quillmere/qml/Quillmere.qml"));
        // window stays null when the QML could not be loaded.
        if (!app->engine->rootObjects().isEmpty())
            app->window = qobject_cast<QQuickWindow *>(app->engine->rootObjects().first());
        return app;
    }

    static QString entryFor(const ScriptedHttpsServer &server, const char *token)
    {
        // Both values go in without JSON escaping, so neither may contain a quote or a backslash.
        return QStringLiteral("{\"server\":\"%1\",\"token\":\"%2\"}").arg(server.baseUrl(), token);
    }

private slots:
    void withoutSavedSignInShowsSignIn()
    {
        auto app = start(std::nullopt);
        QVERIFY(app->window);
        QTRY_COMPARE(app->view(), QStringLiteral("signInView"));
        QVERIFY(app->state->session()->errorText().isEmpty());
    }

    void savedSignInShowsProgressThenHomeAndSignsOut()
    {
        ScriptedHttpsServer server(m_tls);
        server.setHandler([](const auto &request) -> Response {
            // The 300 ms delay holds the restore open, so the check for restoringView below, which
            // does not retry, can still see it.
            if (request.target == "/v1/me")
                return {200, kUser, false, false, 300};
            if (request.target == "/v1/rooms")
                return {200, "[{\"id\":\"general\",\"name\":\"Загальна\"}]"};
            return {204, {}};
        });
        auto app = start(entryFor(server, "t"));
        QVERIFY(app->window);
        QCOMPARE(app->view(), QStringLiteral("restoringView"));
        QTRY_COMPARE(app->view(), QStringLiteral("homeView"));

        auto signOut = app->window->findChild<QQuickItem *>("home-logout");
        QVERIFY(signOut);
        QMetaObject::invokeMethod(signOut, "clicked");
        QTRY_COMPARE(app->view(), QStringLiteral("signInView"));
        // Not retried: the stored entry has to be gone by the time the sign-in view shows.
        QVERIFY(!app->store->entries.contains("session"));
    }

    void failedRestoreShowsSignInWithReason()
    {
        ScriptedHttpsServer server(m_tls);
        server.setHandler([](const auto &) { return Response{401, "{\"error\":\"Сесія недійсна\"}"}; });
        auto app = start(entryFor(server, "stale"));
        QTRY_COMPARE(app->view(), QStringLiteral("signInView"));
        QCOMPARE(app->state->session()->errorText(), QStringLiteral("Не вдалося відновити вхід. Сесія недійсна"));
    }

    void closingTheWindowEndsTheSession()
    {
        ScriptedHttpsServer server(m_tls);
        server.setHandler([](const auto &request) -> Response {
            if (request.target == "/v1/me")
                return {200, kUser};
            return {200, "[]"};
        });
        auto app = start(entryFor(server, "t"));
        QTRY_COMPARE(app->view(), QStringLiteral("homeView"));
        // Taken while the session is live. The checks after close() do not wait, so disposal has
        // to finish within that call.
        auto api = app->state->session()->api();
        app->window->close();
        QVERIFY(app->state->session()->isDisposed());
        QVERIFY(api->isClosed());
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
