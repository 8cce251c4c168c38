#pragma once

#include "media/ScreenSourcePicker.h"
#include "platform/screens/ScreenSources.h"

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "ScreenSourceModel.h"

// The state of one screen-source dialog: the screens and windows as two
// models, which tab shows, the selected source and the result. Every two
// seconds while the dialog is open the sources are listed again (windows
// opened since appear, closed ones go, and the selection with them) and
// previews are grabbed on a worker thread. A listing that fails when the
// dialog opens leaves both tabs empty; a later one keeps what is shown.
class ScreenPickerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen-source picker")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)
    Q_PROPERTY(QString shareText READ shareText CONSTANT)
    Q_PROPERTY(ScreenSourceModel *screens READ screens CONSTANT)
    Q_PROPERTY(ScreenSourceModel *windows READ windows CONSTANT)
    Q_PROPERTY(int currentTab READ currentTab WRITE setCurrentTab NOTIFY currentTabChanged)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY selectedIdChanged)

public:
    static constexpr int kThumbnailWidth = 320;
    static constexpr int kRefreshMs = 2000;

    ScreenPickerState(std::shared_ptr<ScreenSources> sources, media::ScreenPickerTexts texts,
                      QObject *parent = nullptr);
    ~ScreenPickerState() override;

    QString title() const { return m_texts.title; }
    QString cancelText() const { return m_texts.cancel; }
    QString shareText() const { return m_texts.share; }
    ScreenSourceModel *screens() const { return m_screens; }
    ScreenSourceModel *windows() const { return m_windows; }
    int currentTab() const { return m_currentTab; }
    void setCurrentTab(int tab);
    QString selectedId() const { return m_selectedId; }

    bool isFinished() const { return m_finished; }
    // After finished(): the source to share, or none.
    std::optional<media::ScreenSource> result() const { return m_result; }

    // Marks a source as the selected one (an unknown id selects nothing).
    Q_INVOKABLE void select(const QString &id);
    // "Транслювати": finishes with the selected source, none without one.
    Q_INVOKABLE void share();
    // "Скасувати", the close control, Escape: finishes with none.
    Q_INVOKABLE void cancel();

signals:
    void currentTabChanged();
    void selectedIdChanged();
    // Once, when the dialog is done.
    void finished();

private:
    void refresh();
    void relist();
    void refreshThumbnails();
    void finish(std::optional<media::ScreenSource> result);

    std::shared_ptr<ScreenSources> m_sources;
    media::ScreenPickerTexts m_texts;
    ScreenSourceModel *m_screens = nullptr;
    ScreenSourceModel *m_windows = nullptr;
    int m_currentTab = 0;
    QString m_selectedId;
    bool m_finished = false;
    std::optional<media::ScreenSource> m_result;
    QTimer m_refresh;
    QFutureWatcher<QHash<QString, QImage>> m_grab;
};
