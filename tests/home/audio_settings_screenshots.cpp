// Renders the audio settings page of the signed-in app and saves PNGs, for
// looking at it: at the widths where the home screen changes arrangement,
// with the device list open, with a warning, and while saving. Not a test;
// run it through scripts/audio-settings-screenshots.sh (Xvfb, so the
// Material style draws everything).
#include "AudioSettingsDriver.h"
#include "FakeMediaRoom.h"
#include "HomeApp.h"

#include <QDir>
#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

namespace {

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

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication qapp(argc, argv);
    HomeApp::prepareStyle();
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/shots");
    QDir().mkpath(dir);

    const TestTls tls = TestTls::make();
    HomeApp app;
    app.server = std::make_unique<devserver::DevServer>();
    app.server->seedDemoData();
    if (!app.server->listen(tls.cert, tls.key)) {
        std::fprintf(stderr, "the development server did not start\n");
        return 1;
    }
    auto media = std::make_unique<FakeMediaEngine>();
    FakeMediaEngine *fakeMedia = media.get();
    media->inputs = {FakeMediaEngine::input("builtin", QStringLiteral("Вбудований мікрофон (Realtek High Definition Audio)")),
                     FakeMediaEngine::input("usb", QStringLiteral("USB-гарнітура")),
                     FakeMediaEngine::input("unnamed", QString())};
    media->outputs = {FakeMediaEngine::output("speakers", QStringLiteral("Динаміки")),
                      FakeMediaEngine::output("headset", QStringLiteral("Навушники USB-гарнітури"))};
    if (!app.open(tls, QStringLiteral("olena"), {1000, 820}, std::move(media))) {
        std::fprintf(stderr, "the home screen did not come up\n");
        return 1;
    }
    app.store->entries.insert(AudioPreferences::kStorageKey,
                              QString::fromUtf8(AudioPreferences({"usb"}, {"speakers"}, 0.8, 0.125, true, false, true)
                                                    .toJsonText()));
    const AudioSettingsDriver ui{app.window};
    bool ok = ui.tap(QStringLiteral("callBar-audioSettings")) && ui.loaded();
    for (int width : {1300, 1180, 850, 849, 700, 420}) {
        ok &= app.resize(width, 820);
        ok &= save(app, dir, QStringLiteral("audio-settings-%1").arg(width));
    }

    // The microphone's mode, push-to-talk chosen, at the end of the page;
    // then the key being chosen, on a narrow window.
    ok &= ui.scrollToEnd() && ui.tap(QStringLiteral("audioSettings-pushToTalk"));
    for (int width : {1300, 1180, 850, 849, 700, 420}) {
        ok &= app.resize(width, 820);
        ok &= ui.scrollToEnd();
        ok &= save(app, dir, QStringLiteral("audio-settings-%1-push-to-talk").arg(width));
    }
    ok &= app.resize(700, 820) && ui.scrollToEnd() && ui.tap(QStringLiteral("audioSettings-chooseKey"));
    ok &= save(app, dir, QStringLiteral("audio-settings-700-choosing-key"));
    ok &= app.resize(420, 820) && ui.scrollToEnd();
    ok &= save(app, dir, QStringLiteral("audio-settings-420-choosing-key"));
    QTest::keyClick(app.window, Qt::Key_F9);
    ok &= app.resize(700, 820) && ui.scrollToEnd();
    ok &= save(app, dir, QStringLiteral("audio-settings-700-key-chosen"));
    ok &= ui.tap(QStringLiteral("audioSettings-voiceActivity"));
    if (auto *scroll = ui.item(QStringLiteral("audioSettings-scroll")))
        scroll->property("contentItem").value<QQuickItem *>()->setProperty("contentY", 0);

    // The microphone list open, on a narrow window.
    ok &= app.resize(700, 820);
    ok &= ui.tap(QStringLiteral("audioSettings-input"));
    ok &= save(app, dir, QStringLiteral("audio-settings-700-picker"));
    QTest::keyClick(app.window, Qt::Key_Escape);
    QTest::qWait(300);

    // The stored microphone unplugged, and the failed save that follows.
    ok &= ui.tap(QStringLiteral("audioSettings-back"));
    fakeMedia->inputs.removeAt(1);
    ok &= QTest::qWaitFor([&] { return !ui.panel(); }, 5000);
    ok &= ui.tap(QStringLiteral("callBar-audioSettings")) && ui.loaded();
    ok &= ui.tap(QStringLiteral("audioSettings-save"));
    ok &= QTest::qWaitFor([&] { return !ui.warning().isEmpty(); }, 5000);
    ok &= app.resize(850, 820);
    ok &= save(app, dir, QStringLiteral("audio-settings-850-missing"));

    // Saved.
    ok &= ui.choose(QStringLiteral("audioSettings-input"), QStringLiteral("Аудіопристрій"));
    ok &= ui.tap(QStringLiteral("audioSettings-save"));
    ok &= QTest::qWaitFor([&] { return ui.item(QStringLiteral("audioSettings-notice")) != nullptr; }, 5000);
    ok &= save(app, dir, QStringLiteral("audio-settings-850-saved"));
    return ok ? 0 : 1;
}
