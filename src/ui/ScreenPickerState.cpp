#include "ScreenPickerState.h"

#include "ScreenSourceModel.h"

#include <QtConcurrent/QtConcurrentRun>

namespace {

QList<DesktopSource> listOrNothing(ScreenSources &sources)
{
    try {
        return sources.list();
    } catch (const std::exception &) {
        // The dialog still opens, with nothing to pick.
        return {};
    }
}

} // namespace

ScreenPickerState::ScreenPickerState(std::shared_ptr<ScreenSources> sources, media::ScreenPickerTexts texts,
                                     QObject *parent)
    : QObject(parent), m_sources(std::move(sources)), m_texts(std::move(texts))
{
    QList<DesktopSource> screens;
    QList<DesktopSource> windows;
    for (const DesktopSource &source : listOrNothing(*m_sources))
        (source.window ? windows : screens).append(source);
    m_screens = new ScreenSourceModel(screens, this);
    m_windows = new ScreenSourceModel(windows, this);

    connect(&m_grab, &QFutureWatcher<QHash<QString, QImage>>::finished, this, [this] {
        const QHash<QString, QImage> pictures = m_grab.result();
        m_screens->setThumbnails(pictures);
        m_windows->setThumbnails(pictures);
    });
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &ScreenPickerState::refreshThumbnails);
    m_refresh.start();
    refreshThumbnails();
}

ScreenPickerState::~ScreenPickerState()
{
    // The worker holds its own reference to the sources; only its result
    // would reach this object.
    m_grab.disconnect(this);
    m_grab.waitForFinished();
}

void ScreenPickerState::refreshThumbnails()
{
    // One grab at a time: a slow X server must not pile them up.
    if (m_finished || m_grab.isRunning())
        return;
    const QList<DesktopSource> all = m_screens->sources() + m_windows->sources();
    if (all.isEmpty())
        return;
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
    if (std::none_of(all.begin(), all.end(), [&](const DesktopSource &s) { return s.id == id; }))
        return;
    m_selectedId = id;
    emit selectedIdChanged();
}

void ScreenPickerState::share()
{
    const QList<DesktopSource> all = m_screens->sources() + m_windows->sources();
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
    if (m_finished)
        return;
    m_finished = true;
    m_result = std::move(result);
    m_refresh.stop();
    emit finished();
}
