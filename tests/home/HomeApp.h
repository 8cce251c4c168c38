#pragma once

#include "DevServer.h"
#include "FakeCredentialStore.h"
#include "TestTls.h"
#include "session/Session.h"
#include "ui/HomePageState.h"
#include "ui/QuillmereState.h"

#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <memory>

using namespace std::chrono_literals;

// The whole application, signed in to an in-process development server
// through a stored sign-in, as a user who restarts the app would see it.
struct HomeApp {
    std::unique_ptr<devserver::DevServer> server;
    FakeCredentialStore *store = nullptr;
    std::unique_ptr<QuillmereState> state;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

    // A fresh server with the rooms "general" ("Загальна") and "streams"
    // ("Стріми") and the people Olena and Taras (password "password-1234");
    // their ids go to `olena` and `taras`. It does not listen yet.
    devserver::DevServer &seedTwoRooms(QString &olena, QString &taras)
    {
        server = std::make_unique<devserver::DevServer>();
        server->addRoom("general", QStringLiteral("Загальна"));
        server->addRoom("streams", QStringLiteral("Стріми"));
        olena = server->addUser("olena", "password-1234", QStringLiteral("Олена"));
        taras = server->addUser("taras", "password-1234", QStringLiteral("Тарас"));
        return *server;
    }

    static void prepareStyle()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QFontDatabase::addApplicationFont(QStringLiteral(":/Quillmere/fonts/MaterialIcons-Regular.ttf"));
    }

    // The server must already listen; `username` is signed in.
    // `media`: the engine of voice rooms (none: voice is refused).
    // `device`: the state file and the notifications (default: none).
    bool open(const TestTls &tls, const QString &username, QSize size, std::unique_ptr<media::MediaEngine> media = {},
              QuillmereState::DeviceParts device = {})
    {
        auto credentials = std::make_unique<FakeCredentialStore>();
        store = credentials.get();
        const QString token = server->issueToken(server->userId(username));
        store->entries.insert(QStringLiteral("session"), QStringLiteral("{\"server\":\"%1\",\"token\":\"%2\"}")
                                                             .arg(server->baseUrl().toString(), token));
        state = std::make_unique<QuillmereState>(std::move(credentials), ApiOptions{20s, {tls.ca}}, std::move(media),
                                                 std::move(device));
        QuillmereState::setInstance(state.get());

        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->load(QUrl(QStringLiteral("qrc:/Quillmere/qml/Quillmere.qml")));
        if (engine->rootObjects().isEmpty())
            return false;
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        window->resize(size);
        window->requestActivate();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        return QTest::qWaitFor([&] { return home() != nullptr; }, 10000);
    }

    Session *session() const { return state->session(); }
    HomePageState *home() const { return window ? window->findChild<HomePageState *>() : nullptr; }

    // Items inside QML layouts have no QObject parent: walk the item tree.
    // Only visible items count, so a name shared by the arrangements finds
    // the one on screen.
    static QQuickItem *findItem(QQuickItem *root, const QString &name)
    {
        if (!root->isVisible())
            return nullptr;
        if (root->objectName() == name)
            return root;
        for (QQuickItem *child : root->childItems())
            if (auto found = findItem(child, name))
                return found;
        return nullptr;
    }

    // Any item of that name below `root`, shown or not.
    static QQuickItem *anyItem(QQuickItem *root, const QString &name)
    {
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        for (QQuickItem *child : root->childItems())
            if (auto found = anyItem(child, name))
                return found;
        return nullptr;
    }

    static QRectF sceneRect(QQuickItem *i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); }

    // The shown message row whose body is `body`.
    QQuickItem *messageRow(const QString &body) const
    {
        QQuickItem *list = item(QStringLiteral("messageList"));
        if (!list)
            return nullptr;
        const auto rows = list->property("contentItem").value<QQuickItem *>()->childItems();
        for (QQuickItem *row : rows)
            if (row->isVisible() && row->property("body").toString() == body)
                return row;
        return nullptr;
    }

    // Popups (dialog, sheet) are found too: the overlay is a child of the
    // window's root item.
    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }

    // Resizes the window and waits until the layouts have followed.
    [[nodiscard]] bool resize(int width, int height)
    {
        window->resize(width, height);
        QQuickItem *content = window->contentItem();
        return QTest::qWaitFor([&] { return content->width() == width && content->height() == height; }, 10000)
            && QQuickTest::qWaitForPolish(window, 10000);
    }

    void click(QQuickItem *target, Qt::KeyboardModifiers modifiers = {})
    {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, modifiers, centre.toPoint());
    }
};
