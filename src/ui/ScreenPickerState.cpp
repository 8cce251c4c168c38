/*
 * Keeps the dialog's two source lists and their previews fresh until the user decides. A timer
 * drives refresh(), which lists the sources on this thread and then starts a grab on a worker
 * thread; the watcher hands the pictures back to both models here. share() and cancel() both end
 * in finish(), which takes effect once and stops the timer.
 */
#include "ScreenPickerState.h"

#include "ScreenSourceModel.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// Keeps a failed listing apart from an empty one: relist() ignores the first, while the second
// empties both tabs.
std::optional<QList<DesktopSource>> listOrNothing(ScreenSources &sources)
{
    try {
        return sources.list();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

ScreenPickerState::ScreenPickerState(std::shared_ptr<ScreenSources> sources, media::ScreenPickerTexts texts,
                                     QObject *parent)
    : QObject(parent), m_sources(std::move(sources)), m_texts(std::move(texts))
{
    // A failed listing still opens the dialog, with nothing to pick.
    m_screens = new ScreenSourceModel({}, this);
    m_windows = new ScreenSourceModel({}, this);
    // Must come before refreshThumbnails(), which grabs what the models hold and does nothing
    // while they are empty.
    relist();

    connect(&m_grab, &QFutureWatcher<QHash<QString, QImage>>::finished, this, [this] {
        const QHash<QString, QImage> pictures = m_grab.result();
        m_screens->setThumbnails(pictures);
        m_windows->setThumbnails(pictures);
    });
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &ScreenPickerState::refresh);
    m_refresh.start();
    refreshThumbnails();
}

ScreenPickerState::~ScreenPickerState()
{
    // The worker holds its own reference to the sources; only its result
    // would reach this object.
    m_grab.disconnect(this);
    // Work started by QtConcurrent::run cannot be cancelled, so destruction takes as long as the
    // running grab still needs.
    m_grab.waitForFinished();
}

void ScreenPickerState::refresh()
{
    if (m_finished)
        return;
    relist();
    refreshThumbnails();
}

void ScreenPickerState::relist()
{
    const std::optional<QList<DesktopSource>> listed = listOrNothing(*m_sources);
    if (!listed)
        return; // a passing failure: what is shown stays
    QList<DesktopSource> screens;
    QList<DesktopSource> windows;
    for (const DesktopSource &source : *listed)
        (source.window ? windows : screens).append(source);
    m_screens->setSources(screens);
    m_windows->setSources(windows);
    if (!m_selectedId.isEmpty()
        && std::none_of(listed->begin(), listed->end(), [&](const DesktopSource &s) { return s.id == m_selectedId; })) {
        m_selectedId.clear(); // a window closed while selected is not shared
        emit selectedIdChanged();
    }
}

void ScreenPickerState::refreshThumbnails()
{
    // One grab at a time: a slow X server must not pile them up.
    if (m_finished || m_grab.isRunning())
        return;
    const QList<DesktopSource> all = m_screens->sources() + m_windows->sources();
    if (all.isEmpty())
        return;
    // The list and the shared pointer are captured by value, so the worker touches no member of
    // this object.
    m_grab.setFuture(QtConcurrent::run(
        [sources = m_sources, all] { return sources->thumbnails(all, kThumbnailWidth); }));
}

void ScreenPickerState::setCurrentTab(int tab)
{
    if (tab == m_currentTab || tab < 0 || tab > 1)
        return;
    m_currentTab = tab;
    emit currentTabChanged();
}

void ScreenPickerState::select(const QString &id)
{
    if (m_finished || id == m_selectedId)
        return;
    const QList<DesktopSource> all = m_screens->sources() + m_windows->sources();
    // An id in neither list leaves the current selection as it was.
    if (std::none_of(all.begin(), all.end(), [&](const DesktopSource &s) { return s.id == id; }))
        return;
    m_selectedId = id;
    emit selectedIdChanged();
}

void ScreenPickerState::share()
{
    const QList<DesktopSource> all = m_screens->sources() + m_windows->sources();
    // Looked up again because the result also needs the name and the kind. Without a match it ends
    // like cancel().
    for (const DesktopSource &source : all)
        if (source.id == m_selectedId)
            return finish(media::ScreenSource{source.id, source.name, source.window});
    finish(std::nullopt);
}

void ScreenPickerState::cancel()
{
    finish(std::nullopt);
}

void ScreenPickerState::finish(std::optional<media::ScreenSource> result)
{
    // The first outcome stands: a cancel() after share() changes nothing. The result is stored
    // before the signal, so a listener can read it at once.
    if (m_finished)
        return;
    m_finished = true;
    m_result = std::move(result);
    m_refresh.stop();
    emit finished();
}
