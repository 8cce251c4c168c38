#include "local/DeviceStateFile.h"
#include "media/livekit/room/LiveKitEngine.h"
#include "platform/keys/DesktopHeldKeys.h"
#include "platform/notifications/DesktopNotifier.h"
#include "platform/KeychainCredentialStore.h"
#include "platform/PluginRegistration.h"
#include "ui/DialogScreenSourcePicker.h"
#include "ui/QuillmereState.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdlib>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

namespace {

// The program logs nothing; a developer turns Qt's and the libraries' own
// messages back on with QUILLMERE_LOG=1.
void silentMessages(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

int main(int argc, char *argv[])
{
    media::LiveKitEngine::limitAllocatorArenas();
    if (qEnvironmentVariableIsEmpty("QUILLMERE_LOG")) {
        qInstallMessageHandler(silentMessages);
        media::LiveKitEngine::silenceLibraryLogs();
    }
    registerPlatformPlugins(desktopPlatformPlugins());

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Quillmere"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quillmere"));
    QGuiApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/Quillmere/fonts/MaterialIcons-Regular.ttf"));

    media::LiveKitEngine::Settings engineSettings;
    engineSettings.screenSourcePicker = std::make_shared<DialogScreenSourcePicker>();
    QuillmereState state(std::make_unique<KeychainCredentialStore>(), {},
                         std::make_unique<media::LiveKitEngine>(std::move(engineSettings)),
                         {DeviceStateFile::defaultPath(), makeDesktopNotifier(), makeDesktopHeldKeys()});
    QuillmereState::setInstance(&state);

    // The stored sign-in is read and its first requests sent before the
    // screens are built: the network and the credential store work while
    // QML loads.
    state.start();

    QQmlApplicationEngine engine;
    // The module's qmldir sits at qrc:/Quillmere/; Qt 6.4 does not look there
    // by itself, and without it AppTheme is not a singleton.
    engine.addImportPath(QStringLiteral("qrc:/"));
    QObject::connect(&app, &QGuiApplication::aboutToQuit, &state, &QuillmereState::shutdown);
    engine.load(QUrl(QStringLiteral("qrc:/Quillmere/qml/Quillmere.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
