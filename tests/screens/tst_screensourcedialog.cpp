#include "platform/screens/ScreenCapture.h"
#include "platform/screens/ScreenSources.h"
#include "ui/DialogScreenSourcePicker.h"
#include "ui/ScreenSourceModel.h"

#include "TaskRunner.h"
#include "TestWindow.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using media::ScreenSource;

namespace {

const QString kTitle = QStringLiteral("Вікно для трансляції");
const media::ScreenPickerTexts kTexts{QStringLiteral("Що транслювати?"), QStringLiteral("Скасувати"),
                                      QStringLiteral("Транслювати")};

// A desktop that cannot be asked: stands in for an X server that refuses
// the listing, which a real one does not do on request.
class FailingScreenSourcesFake : public ScreenSources {
public:
    QList<DesktopSource> list() override { throw StateError(QStringLiteral("Не вдалося отримати список.")); }
    QHash<QString, QImage> thumbnails(QList<DesktopSource>, int) const override { return {}; }
    QCoro::Task<std::unique_ptr<ScreenCapture>> capture(QString) override { co_return std::unique_ptr<ScreenCapture>(); }
};

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name && root->isVisible())
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

// The screen-source dialog over a real window of the Xvfb desktop, driven
// by mouse clicks and keys, with the desktop's real screen and a
// red-and-blue window of another process to pick from.
class TestScreenSourceDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    std::unique_ptr<TestWindow> m_other;
    QString m_otherId;
    QString m_screenId;

    // The pick running in the background and its result once it is done.
    bool m_done = false;
    std::optional<ScreenSource> m_result;
    std::optional<QCoro::Task<>> m_pick;

    QQuickItem *item(const QString &name) { return findItem(m_window->contentItem(), name); }

    void click(const QString &name)
    {
        QQuickItem *target = nullptr;
        QVERIFY2(QTest::qWaitFor([&] { return (target = item(name)) != nullptr; }, 10000), qPrintable(name));
        // Wait for the dialog's opening transition to settle.
        QTRY_VERIFY_WITH_TIMEOUT(target->opacity() == 1.0 && target->window(), 10000);
        QTest::qWait(200);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
    }

    void startPick(DialogScreenSourcePicker &picker)
    {
        m_done = false;
        m_result.reset();
        m_pick.emplace([](QCoro::Task<std::optional<ScreenSource>> task, bool &done,
                          std::optional<ScreenSource> &result) -> QCoro::Task<> {
            result = co_await std::move(task);
            done = true;
        }(picker.pick(m_window, kTexts), m_done, m_result));
    }

    static DialogScreenSourcePicker desktopPicker()
    {
        return DialogScreenSourcePicker([] { return std::shared_ptr<ScreenSources>(ScreenSources::forThisDesktop()); });
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QFontDatabase::addApplicationFont(QStringLiteral(":/Quillmere/fonts/MaterialIcons-Regular.ttf"));
        m_other = std::make_unique<TestWindow>(kTitle);
        QVERIFY(m_other->started());
        auto sources = ScreenSources::forThisDesktop();
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const DesktopSource &s : sources->list()) {
                    if (s.name == kTitle)
                        m_otherId = s.id;
                    else if (!s.window)
                        m_screenId = s.id;
                }
                return !m_otherId.isEmpty();
            },
            20000));

        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        // Beside the other window, so that neither hides the other.
        m_engine->loadData("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\n"
                           "ApplicationWindow { x: 440; y: 0; width: 840; height: 720; visible: true; "
                           "color: \"#101822\"; Material.theme: Material.Dark }");
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void cleanupTestCase()
    {
        m_engine.reset();
        m_other.reset();
    }

    void result_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("pickedKind"); // the tile clicked: "screen", "window" or none
        QTest::addColumn<QString>("closedBy");
        QTest::addColumn<QString>("sharedKind"); // the result: "screen", "window" or none

        QTest::newRow("window shared") << "windows" << "window" << "screen-dialog-share" << "window";
        QTest::newRow("screen shared") << "" << "screen" << "screen-dialog-share" << "screen";
        QTest::newRow("nothing selected") << "windows" << "" << "screen-dialog-share" << "";
        QTest::newRow("cancelled") << "windows" << "window" << "screen-dialog-cancel" << "";
        QTest::newRow("close control") << "" << "screen" << "screen-dialog-close" << "";
        QTest::newRow("escape") << "windows" << "window" << "escape" << "";
    }

    // Share gives the selected source; everything else gives none. The
    // dialog goes away either way.
    void result()
    {
        QFETCH(QString, tab);
        QFETCH(QString, pickedKind);
        QFETCH(QString, closedBy);
        QFETCH(QString, sharedKind);

        DialogScreenSourcePicker picker = desktopPicker();
        startPick(picker);
        QTRY_VERIFY(item(QStringLiteral("screen-dialog-share")));
        if (!tab.isEmpty())
            click(QStringLiteral("screen-tab-") + tab);
        if (!pickedKind.isEmpty()) {
            const QString id = pickedKind == QLatin1String("window") ? m_otherId : m_screenId;
            click(QStringLiteral("source-") + id);
        }
        QTest::qWait(100);
        QVERIFY(!m_done);
        if (closedBy == QLatin1String("escape"))
            QTest::keyClick(m_window, Qt::Key_Escape);
        else
            click(closedBy);

        QTRY_VERIFY_WITH_TIMEOUT(m_done, 10000);
        if (sharedKind.isEmpty()) {
            QVERIFY(!m_result);
        } else {
            QVERIFY(m_result);
            const bool window = sharedKind == QLatin1String("window");
            QCOMPARE(m_result->id, window ? m_otherId : m_screenId);
            QCOMPARE(m_result->window, window);
            if (window)
                QCOMPARE(m_result->name, kTitle);
        }
        QTRY_VERIFY(!item(QStringLiteral("screen-dialog-share")));
    }

    // Both tabs show live previews: the screen's and the other window's,
    // drawn in the window's colours and following them while open.
    void thumbnailsShowTheDesktop()
    {
        DialogScreenSourcePicker picker = desktopPicker();
        startPick(picker);
        const auto previewOf = [&](const QString &id) -> QImage {
            QQuickItem *thumbnail = item(QStringLiteral("thumbnail-") + id);
            if (!thumbnail || !thumbnail->property("hasImage").toBool())
                return {};
            return thumbnail->property("image").value<QImage>();
        };
        // Each tab's model, checked through its changes from here on.
        const auto checkModel = [&] {
            QQuickItem *grid = item(QStringLiteral("screen-dialog-grid"));
            QVERIFY(grid);
            auto *model = grid->property("model").value<QAbstractItemModel *>();
            QVERIFY(model);
            new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
        };
        QTRY_VERIFY(item(QStringLiteral("screen-dialog-grid")));
        checkModel();
        QImage screen;
        QTRY_VERIFY_WITH_TIMEOUT(!(screen = previewOf(m_screenId)).isNull(), 10000);
        QCOMPARE(screen.width(), 320);
        // The other window at (100, 80), a quarter as large.
        QVERIFY(isRed(screen.pixel(40, 45)));
        QVERIFY(isBlue(screen.pixel(90, 45)));

        click(QStringLiteral("screen-tab-windows"));
        checkModel();
        QImage window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = previewOf(m_otherId)).isNull(), 10000);
        QVERIFY(isRed(window.pixel(20, 100)));
        QVERIFY(isBlue(window.pixel(300, 100)));
        // Kept current while the dialog is open.
        m_other->swap();
        QTRY_VERIFY_WITH_TIMEOUT(isBlue(previewOf(m_otherId).pixel(20, 100)), 10000);
        m_other->swap();
        QTRY_VERIFY_WITH_TIMEOUT(isRed(previewOf(m_otherId).pixel(20, 100)), 10000);

        // What is drawn on the screen: the tile's preview in those colours.
        QQuickItem *thumbnail = item(QStringLiteral("thumbnail-") + m_otherId);
        QTest::qWait(300);
        const QImage shown = m_window->grabWindow();
        const QPointF left = thumbnail->mapToScene(QPointF(thumbnail->width() * 0.2, thumbnail->height() / 2));
        const QPointF right = thumbnail->mapToScene(QPointF(thumbnail->width() * 0.8, thumbnail->height() / 2));
        const qreal ratio = m_window->devicePixelRatio();
        QVERIFY(isRed(shown.pixel((left * ratio).toPoint())));
        QVERIFY(isBlue(shown.pixel((right * ratio).toPoint())));

        click(QStringLiteral("screen-dialog-cancel"));
        QTRY_VERIFY(m_done);
    }

    // The lists follow the desktop while the dialog is open: a window opened
    // meanwhile appears and can be selected; when it closes its tile goes,
    // and so does the selection, so sharing then gives none.
    void listFollowsTheDesktop()
    {
        DialogScreenSourcePicker picker = desktopPicker();
        startPick(picker);
        click(QStringLiteral("screen-tab-windows"));
        QQuickItem *grid = nullptr;
        QTRY_VERIFY((grid = item(QStringLiteral("screen-dialog-grid"))) != nullptr);
        auto *model = grid->property("model").value<QAbstractItemModel *>();
        QVERIFY(model);
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
        QTRY_VERIFY(item(QStringLiteral("source-") + m_otherId));
        const auto idOf = [&](const QString &title) {
            for (int row = 0; row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row, 0);
                if (index.data(ScreenSourceModel::NameRole).toString() == title)
                    return index.data(ScreenSourceModel::SourceIdRole).toString();
            }
            return QString();
        };

        const QString title = QStringLiteral("Вікно, відкрите пізніше");
        auto later = std::make_unique<TestWindow>(title);
        QVERIFY(later->started());
        QString laterId;
        QTRY_VERIFY_WITH_TIMEOUT(!(laterId = idOf(title)).isEmpty(), 15000);
        click(QStringLiteral("source-") + laterId);
        QTRY_VERIFY(item(QStringLiteral("source-") + laterId)->property("highlighted").toBool());

        later->close();
        QVERIFY(later->finished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("source-") + laterId), 15000);
        QVERIFY(idOf(title).isEmpty());
        QVERIFY(item(QStringLiteral("source-") + m_otherId)); // the one still open stays
        click(QStringLiteral("screen-dialog-share"));
        QTRY_VERIFY_WITH_TIMEOUT(m_done, 10000);
        QVERIFY(!m_result);
    }

    // Sources that cannot be listed: both tabs empty, and sharing gives none.
    void listingFailureShowsAnEmptyGrid()
    {
        DialogScreenSourcePicker picker([] { return std::make_shared<FailingScreenSourcesFake>(); });
        startPick(picker);
        QQuickItem *grid = nullptr;
        QTRY_VERIFY((grid = item(QStringLiteral("screen-dialog-grid"))) != nullptr);
        QCOMPARE(grid->property("count").toInt(), 0);
        click(QStringLiteral("screen-tab-windows"));
        QTRY_COMPARE(grid->property("count").toInt(), 0);
        click(QStringLiteral("screen-dialog-share"));
        QTRY_VERIFY(m_done);
        QVERIFY(!m_result);
    }

    // Renders the dialog for a person to look at; runs only when asked:
    // QUILLMERE_SHOTS=<dir> tests/screens/with-xvfb.sh tst_screensourcedialog screenshots
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("QUILLMERE_SHOTS");
        if (dir.isEmpty())
            QSKIP("set QUILLMERE_SHOTS to a folder to render the dialog");
        QDir().mkpath(dir);
        DialogScreenSourcePicker picker = desktopPicker();
        startPick(picker);
        click(QStringLiteral("source-") + m_screenId);
        QTest::qWait(2500);
        QVERIFY(m_window->grabWindow().save(dir + QStringLiteral("/screen-dialog-screens.png")));
        click(QStringLiteral("screen-tab-windows"));
        click(QStringLiteral("source-") + m_otherId);
        QTest::qWait(2500);
        QVERIFY(m_window->grabWindow().save(dir + QStringLiteral("/screen-dialog-windows.png")));
        click(QStringLiteral("screen-dialog-cancel"));
        QTRY_VERIFY(m_done);
    }
};

QTEST_MAIN(TestScreenSourceDialog)
#include "tst_screensourcedialog.moc"
