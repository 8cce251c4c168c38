/*
 * Opens a QML dialog over a window, suspends until its state object reports that it has finished,
 * and returns the picked source or none. The coroutine owns the state while it waits and then
 * hands it to the dialog, whose bindings still read it.
 */
#include "DialogScreenSourcePicker.h"

#include "ScreenPickerState.h"

#include "platform/screens/ScreenSources.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QCoroSignal>

DialogScreenSourcePicker::DialogScreenSourcePicker(SourcesFactory sources) : m_sources(std::move(sources))
{
    // Calling an empty std::function throws, so a missing factory is replaced here and pick can
    // call it untested.
    if (!m_sources)
        m_sources = [] { return std::shared_ptr<ScreenSources>(ScreenSources::forThisDesktop()); };
}

QCoro::Task<std::optional<media::ScreenSource>> DialogScreenSourcePicker::pick(QObject *parentWindow,
                                                                              media::ScreenPickerTexts texts)
{
    QQuickItem *host = nullptr;
    if (auto *window = qobject_cast<QQuickWindow *>(parentWindow))
        host = window->contentItem();
    else if (auto *item = qobject_cast<QQuickItem *>(parentWindow))
        host = item->window() ? item->window()->contentItem() : nullptr;
    QQmlEngine *engine = parentWindow ? qmlEngine(parentWindow) : nullptr;
    // An object without a QML context of its own has no engine; its window is asked instead.
    if (!engine && host && host->window())
        engine = qmlEngine(host->window());
    if (!host || !engine)
        co_return std::nullopt;

    auto state = std::make_unique<ScreenPickerState>(m_sources(), std::move(texts));
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Quillmere/qml/ScreenSourceDialog.qml")));
    QPointer<QObject> dialog = component.createWithInitialProperties(
        {{QStringLiteral("picker"), QVariant::fromValue(state.get())},
         {QStringLiteral("parent"), QVariant::fromValue(host)}},
        qmlContext(parentWindow));
    if (!dialog)
        co_return std::nullopt;
    // Keeps the QML garbage collector from deleting the dialog during the wait.
    QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
    // A window closed under the dialog ends it with nothing picked.
    QObject::connect(host, &QObject::destroyed, state.get(), &ScreenPickerState::cancel);
    QObject::connect(dialog, &QObject::destroyed, state.get(), &ScreenPickerState::cancel);
    QMetaObject::invokeMethod(dialog, "open");

    // If the state has finished by now, its signal has already passed and waiting for it would not
    // end.
    if (!state->isFinished())
        co_await qCoro(state.get(), &ScreenPickerState::finished);
    const std::optional<media::ScreenSource> result = state->result();
    // If the dialog is already gone, the state stays with the unique_ptr and is freed on return.
    if (dialog) {
        // The dialog's bindings read the state until the dialog is gone.
        state.release()->setParent(dialog);
        dialog->deleteLater();
    }
    co_return result;
}
