#include "QuillmereState.h"

#include "ChatAlerts.h"
#include "VoiceControlsState.h"
#include "call/VoiceSettings.h"
#include "platform/keys/HeldKeys.h"
#include "api/Failures.h"
#include "local/DeviceStateFile.h"
#include "platform/notifications/Notifier.h"
#include "media/UnavailableMediaEngine.h"
#include "platform/CredentialStore.h"

#include <QQmlEngine>
#include <QPointer>

namespace {
QPointer<QuillmereState> g_instance;

// Starts a task from the UI and turns any failure into a callback, so no
// exception is lost in a task nobody awaits.
template<typename OnFailure>
QCoro::Task<> runGuarded(QCoro::Task<> task, OnFailure onFailure)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        onFailure(failureText(e));
    }
}
} // namespace

QuillmereState::QuillmereState(std::unique_ptr<CredentialStore> store, ApiOptions apiOptions,
                               std::unique_ptr<media::MediaEngine> media, DeviceParts device, QObject *parent)
    : QObject(parent), m_store(std::move(store)),
      m_media(media ? std::move(media) : std::make_unique<media::UnavailableMediaEngine>()),
      m_localState(std::make_unique<DeviceStateFile>(device.stateFile)),
      m_notifier(device.notifier ? std::move(device.notifier) : std::make_unique<NullNotifier>()),
      m_keys(device.keys ? std::move(device.keys) : std::make_unique<WindowOnlyHeldKeys>()),
      m_voiceSettings(std::make_unique<VoiceSettings>(m_localState.get())),
      m_session(new Session(*m_store, std::move(apiOptions), {}, this)),
      m_alerts(new ChatAlerts(m_session, m_notifier.get(), this)), m_call(new Call(*m_store, *m_media, this)),
      m_voiceControls(new VoiceControlsState(m_voiceSettings.get(), m_keys.get(), m_call, this))
{
    m_session->setLocalState(m_localState.get());
    m_call->setVoiceControls(m_voiceSettings.get(), m_keys.get());
}

QuillmereState::~QuillmereState()
{
    shutdown();
    // The call and its media room go before the engine and the store they use.
    delete m_call;
}

void QuillmereState::setInstance(QuillmereState *state)
{
    g_instance = state;
}

QuillmereState *QuillmereState::create(QQmlEngine *, QJSEngine *)
{
    Q_ASSERT(g_instance);
    QJSEngine::setObjectOwnership(g_instance, QJSEngine::CppOwnership);
    return g_instance;
}

QString QuillmereState::defaultServer() const
{
    return QStringLiteral(QUILLMERE_DEFAULT_SERVER);
}

void QuillmereState::start()
{
    if (m_started)
        return;
    m_started = true;
    QPointer<QuillmereState> self(this);
    if (!m_localState->setAsidePath().isEmpty()) {
        // Once the window is there to show it.
        QMetaObject::invokeMethod(
            this, [this] { emit notice(stateSetAsideText()); }, Qt::QueuedConnection);
    }
    runGuarded(m_session->restore(), [self](const QString &text) {
        if (self)
            emit self->notice(text);
    });
}

QString QuillmereState::stateSetAsideText()
{
    return QStringLiteral("Не вдалося прочитати налаштування цього пристрою: прочитані повідомлення, "
                          "гучність людей і «Натисни й говори» почато заново.");
}

void QuillmereState::shutdown()
{
    // Reached from the window's close, the application's quit and the
    // destructor: the first one does the work.
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Started, not awaited: closing does not wait for the media server.
    runGuarded(m_call->leave(), [](const QString &) {});
    m_session->dispose();
    m_localState->flush();
}
