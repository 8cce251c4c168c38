#include "HoldsFor.h"
#include "HomeApp.h"
#include "session/MessageListModel.h"
#include "ui/ChatRowsModel.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

namespace {

// Takes every URL the desktop services are asked to open, so nothing reaches
// a real browser or file manager.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void take(const QUrl &url) { opened.append(url); }
};

const QStringList kCaughtSchemes{"http", "https", "file", "javascript", "data"};

QString linkAt(QQuickItem *body, QPointF at)
{
    QString link;
    QMetaObject::invokeMethod(body, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, at.x()), Q_ARG(qreal, at.y()));
    return link;
}

// What the body shows, as plain text.
QString shownText(QQuickItem *body)
{
    QString text;
    QMetaObject::invokeMethod(body, "getText", Q_RETURN_ARG(QString, text), Q_ARG(int, 0),
                              Q_ARG(int, body->property("length").toInt()));
    return text;
}

} // namespace

// Message rows on the offscreen platform with real mouse and keys: links
// open in the browser and only when they are http or https, the text is
// selected and copied, the row's menu copies the text or the link, and the
// first new message has its line.
class TestMessageLinks : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    std::unique_ptr<HomeApp> m_app;
    UrlCatcher m_catcher;

    // Room "general" with Taras's messages, open as Olena.
    bool open(const QStringList &bodies, QSize size = {1000, 800})
    {
        m_app = std::make_unique<HomeApp>();
        m_app->server = std::make_unique<devserver::DevServer>();
        auto &s = *m_app->server;
        s.addRoom("general", QStringLiteral("Загальна"));
        s.addUser("olena", "password-1234", QStringLiteral("Олена"));
        const QString taras = s.addUser("taras", "password-1234", QStringLiteral("Тарас"));
        for (const QString &body : bodies)
            s.postMessage("general", taras, body);
        if (!s.listen(m_tls.cert, m_tls.key) || !m_app->open(m_tls, QStringLiteral("olena"), size))
            return false;
        return QTest::qWaitFor([&] { return m_app->messageRow(bodies.last()) != nullptr; }, 10000)
            && QQuickTest::qWaitForPolish(m_app->window, 10000);
    }

    QQuickItem *item(const char *name) const { return m_app->item(QString::fromLatin1(name)); }

    QQuickItem *bodyOf(const QString &body) const { return HomeApp::anyItem(m_app->messageRow(body), "message-body"); }


    // The middle of the first line where the body shows `href` as a link,
    // in the window; a null point when it shows no such link.
    static QPoint linkPoint(QQuickItem *body, const QString &href)
    {
        for (qreal y = 2; y < body->height(); y += 3) {
            qreal first = -1, last = -1;
            for (qreal x = 0; x < body->width(); x += 2) {
                if (linkAt(body, {x, y}) == href) {
                    if (first < 0)
                        first = x;
                    last = x;
                } else if (first >= 0) {
                    break;
                }
            }
            if (first >= 0)
                return body->mapToScene({(first + last) / 2, y}).toPoint();
        }
        return {};
    }

    // Every link the body shows anywhere.
    static QStringList linksShown(QQuickItem *body)
    {
        QStringList links;
        for (qreal y = 1; y < body->height(); y += 3)
            for (qreal x = 0; x < body->width(); x += 2) {
                const QString link = linkAt(body, {x, y});
                if (!link.isEmpty() && !links.contains(link))
                    links.append(link);
            }
        return links;
    }

    // A visible item (a tooltip's text, say) that shows `text`.
    static QQuickItem *showing(QQuickItem *root, const QString &text)
    {
        if (!root->isVisible())
            return nullptr;
        if (root->property("text").toString() == text)
            return root;
        for (QQuickItem *child : root->childItems())
            if (auto found = showing(child, text))
                return found;
        return nullptr;
    }

    // Opens the row's menu by a right click at `at` and chooses `entry`.
    bool chooseFromMenu(QPoint at, const char *entry)
    {
        QTest::mouseClick(m_app->window, Qt::RightButton, {}, at);
        if (!QTest::qWaitFor([&] { return menuShown() && menuShown()->property("opened").toBool(); }, 5000))
            return false;
        QQuickItem *choice = item(entry);
        if (!choice)
            return false;
        m_app->click(choice);
        return QTest::qWaitFor([&] { return !menuShown(); }, 5000);
    }

    // The open menu of a message, if any (it lives in the window's overlay).
    QObject *menuShown() const
    {
        QQuickItem *copyText = item("message-copy-text");
        return copyText ? copyText->property("menu").value<QObject *>() : nullptr;
    }

private slots:
    void initTestCase()
    {
        HomeApp::prepareStyle();
        for (const QString &scheme : kCaughtSchemes)
            QDesktopServices::setUrlHandler(scheme, &m_catcher, "take");
    }
    void cleanupTestCase()
    {
        for (const QString &scheme : kCaughtSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    void init()
    {
        m_catcher.opened.clear();
        QGuiApplication::clipboard()->clear();
    }
    void cleanup() { m_app.reset(); }

    void webLinksOpenInTheBrowser()
    {
        const QString plain = QStringLiteral("див. https://example.com/a?b=1&c=2. <b>і</b> (https://аррӏе.com/)");
        const QString unsafe = QStringLiteral(
            "<a href=\"javascript:alert(1)\">клік</a> file:///etc/passwd javascript:alert(2) <img src=x>");
        QVERIFY(open({plain, unsafe}));

        // Shown as written, with its two addresses as links.
        QQuickItem *body = bodyOf(plain);
        QCOMPARE(shownText(body), plain);
        QCOMPARE(linksShown(body),
                 (QStringList{QStringLiteral("https://example.com/a?b=1&c=2"), QStringLiteral("https://аррӏе.com/")}));

        // Hovering a link shows where it leads, the look-alike host in
        // punycode.
        const QPoint spoofed = linkPoint(body, QStringLiteral("https://аррӏе.com/"));
        QTest::mouseMove(m_app->window, spoofed);
        QTRY_COMPARE(body->property("hoveredHref").toString(), QStringLiteral("https://аррӏе.com/"));
        QTRY_VERIFY(showing(m_app->window->contentItem(), QStringLiteral("https://xn--80ak6aa92e.com/")));
        const QPoint address = linkPoint(body, QStringLiteral("https://example.com/a?b=1&c=2"));
        QTest::mouseMove(m_app->window, address);
        QTRY_VERIFY(showing(m_app->window->contentItem(), QStringLiteral("https://example.com/a?b=1&c=2")));

        // A click opens it.
        QTest::mouseClick(m_app->window, Qt::LeftButton, {}, address);
        QTRY_COMPARE(m_catcher.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/a?b=1&c=2"))});
        QTest::mouseClick(m_app->window, Qt::LeftButton, {}, spoofed);
        QTRY_COMPARE(m_catcher.opened.size(), 2);
        QCOMPARE(m_catcher.opened.last(), QUrl(QStringLiteral("https://аррӏе.com/")));

        // Other schemes and markup are text: nowhere a link, no click opens
        // anything.
        m_catcher.opened.clear();
        QQuickItem *other = bodyOf(unsafe);
        QCOMPARE(shownText(other), unsafe);
        QCOMPARE(linksShown(other), QStringList());
        const QRectF area = HomeApp::sceneRect(other);
        for (qreal x = area.left() + 4; x < area.right(); x += area.width() / 12)
            QTest::mouseClick(m_app->window, Qt::LeftButton, {}, QPointF(x, area.center().y()).toPoint());
        QVERIFY(holdsFor([&] { return m_catcher.opened.isEmpty(); }, 300ms));
    }

    void menuCopiesTextOrLink()
    {
        const QString withLink = QStringLiteral("Макет: https://example.com/mockup?v=2, <b>глянь</b> & скажи");
        const QString noLink = QStringLiteral("просто текст\nу два рядки");
        QVERIFY(open({noLink, withLink}));
        QClipboard *clipboard = QGuiApplication::clipboard();

        // Over a link: both entries.
        QQuickItem *body = bodyOf(withLink);
        const QPoint link = linkPoint(body, QStringLiteral("https://example.com/mockup?v=2"));
        QVERIFY(!link.isNull());
        QVERIFY(chooseFromMenu(link, "message-copy-link"));
        QCOMPARE(clipboard->text(), QStringLiteral("https://example.com/mockup?v=2"));
        QVERIFY(chooseFromMenu(link, "message-copy-text"));
        QCOMPARE(clipboard->text(), withLink);
        QVERIFY(m_catcher.opened.isEmpty());

        // Elsewhere in the row (the name): the text only.
        QQuickItem *name = HomeApp::anyItem(m_app->messageRow(noLink), "message-name");
        QTest::mouseClick(m_app->window, Qt::RightButton, {}, HomeApp::sceneRect(name).center().toPoint());
        QTRY_VERIFY(menuShown() && menuShown()->property("opened").toBool());
        QVERIFY(!item("message-copy-link"));
        m_app->click(item("message-copy-text"));
        QTRY_COMPARE(clipboard->text(), noLink);
        QTRY_VERIFY(!menuShown());

        // From the keyboard, with the body focused: the menu key and
        // Shift+F10, the message's only link offered.
        const QRectF text = HomeApp::sceneRect(body);
        QTest::mouseClick(m_app->window, Qt::LeftButton, {}, (text.topLeft() + QPointF(6, 6)).toPoint());
        QTRY_VERIFY(body->hasActiveFocus());
        QTest::keyClick(m_app->window, Qt::Key_Menu);
        QTRY_VERIFY(menuShown() && menuShown()->property("opened").toBool());
        QVERIFY(item("message-copy-link"));
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(!menuShown());
        QTRY_VERIFY(body->hasActiveFocus());
        QTest::keyClick(m_app->window, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(menuShown() && menuShown()->property("opened").toBool());
        m_app->click(item("message-copy-link"));
        QTRY_COMPARE(clipboard->text(), QStringLiteral("https://example.com/mockup?v=2"));
    }

    void selectedTextCopiesAsPlainText()
    {
        const QString body = QStringLiteral("перший <b>рядок</b> & ще\nhttps://example.com/x другий  рядок");
        QVERIFY(open({body}));
        QQuickItem *shown = bodyOf(body);
        const QRectF area = HomeApp::sceneRect(shown);

        // From the first letter to past the end of the last line.
        QPoint at = (area.topLeft() + QPointF(1, 8)).toPoint();
        QTest::mousePress(m_app->window, Qt::LeftButton, {}, at);
        const QPoint end = (area.bottomRight() - QPointF(1, 6)).toPoint();
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(m_app->window, at + (end - at) * step / 8, 10);
        QTest::mouseRelease(m_app->window, Qt::LeftButton, {}, end);
        QTRY_VERIFY(shown->hasActiveFocus());
        QCOMPARE(shown->property("selectedText").toString().size(), body.size());

        QTest::keyClick(m_app->window, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), body);
        QVERIFY(m_catcher.opened.isEmpty());
    }

    // A long address wraps inside the row, in the narrowest window.
    void longAddressWraps()
    {
        const QString address = QStringLiteral("https://example.com/") + QString(400, u'a');
        QVERIFY(open({address}, {420, 800}));
        QQuickItem *row = m_app->messageRow(address);
        QQuickItem *body = bodyOf(address);
        QCOMPARE(row->width(), item("messageList")->width());
        QVERIFY(HomeApp::sceneRect(body).right() <= HomeApp::sceneRect(row).right() - 20);
        QVERIFY(body->property("contentWidth").toReal() <= body->width());
        QVERIFY(body->height() > 4 * QFontMetricsF(body->property("font").value<QFont>()).lineSpacing());
        QVERIFY(!linkPoint(body, address).isNull());
    }

    // The line sits above the first new message, in that row's height
    // only, and follows the seq it is given. The rows here are the test's
    // own, in a list of the app's message rows: in the app the chat sets
    // the seq from what was read.
    void dividerAboveTheFirstNewMessage()
    {
        MessageListModel source;
        ChatRowsModel rows;
        rows.setSource(&source);
        QList<ChatMessage> messages;
        for (qint64 seq : {11, 12, 13}) {
            ChatMessage m;
            m.seq = seq;
            m.createdAt = 1700000000 + seq;
            m.id = QStringLiteral("id-%1").arg(seq);
            m.displayName = QStringLiteral("Тарас");
            m.body = QStringLiteral("m%1").arg(seq);
            messages.append(m);
        }
        source.reset(messages);

        m_app = std::make_unique<HomeApp>();
        // The window goes before the rows it shows.
        const auto closeFirst = qScopeGuard([&] { m_app.reset(); });
        m_app->engine = std::make_unique<QQmlApplicationEngine>();
        m_app->engine->addImportPath(QStringLiteral("qrc:/"));
        m_app->engine->setInitialProperties({{QStringLiteral("rows"), QVariant::fromValue<QObject *>(&rows)}});
        m_app->engine->loadData(R"(
            import QtQuick
            import QtQuick.Controls
            import Quillmere
            ApplicationWindow {
                required property QtObject rows
                width: 600; height: 500; visible: true
                ListView {
                    objectName: "messageList"
                    anchors.fill: parent
                    model: rows
                    verticalLayoutDirection: ListView.BottomToTop
                    delegate: MessageRow { width: ListView.view.width }
                }
            })");
        QVERIFY(!m_app->engine->rootObjects().isEmpty());
        m_app->window = qobject_cast<QQuickWindow *>(m_app->engine->rootObjects().first());
        QVERIFY(QTest::qWaitForWindowExposed(m_app->window));
        QTRY_VERIFY(m_app->messageRow("m11") && m_app->messageRow("m13"));

        const qreal height = m_app->messageRow("m12")->height();
        const QRectF oldest = HomeApp::sceneRect(m_app->messageRow("m11")), newest = HomeApp::sceneRect(m_app->messageRow("m13"));
        QVERIFY(!item("message-new-divider"));
        rows.setDividerSeq(12);
        QTRY_VERIFY(item("message-new-divider"));
        QVERIFY(QQuickTest::qWaitForPolish(m_app->window));

        QQuickItem *divider = item("message-new-divider");
        QQuickItem *row = m_app->messageRow("m12");
        QVERIFY(row->isAncestorOf(divider));
        QCOMPARE(row->height(), height + divider->height());
        QVERIFY(HomeApp::sceneRect(divider).bottom() <= HomeApp::sceneRect(HomeApp::anyItem(row, "message-name")).top());
        QVERIFY(HomeApp::sceneRect(divider).top() >= HomeApp::sceneRect(m_app->messageRow("m11")).bottom());
        QVERIFY(showing(divider, QStringLiteral("Нові")));
        // The rows around keep their size; the newest stays where it was.
        QCOMPARE(HomeApp::sceneRect(m_app->messageRow("m11")).size(), oldest.size());
        QCOMPARE(HomeApp::sceneRect(m_app->messageRow("m13")), newest);

        rows.setDividerSeq(13);
        QTRY_VERIFY(m_app->messageRow("m13")->isAncestorOf(item("message-new-divider")));
        QTRY_COMPARE(m_app->messageRow("m12")->height(), height);
        rows.setDividerSeq(0);
        QTRY_VERIFY(!item("message-new-divider"));
        QTRY_COMPARE(HomeApp::sceneRect(m_app->messageRow("m13")), newest);
    }
};

QTEST_MAIN(TestMessageLinks)
#include "tst_messagelinks.moc"
