#pragma once

#include "media/ScreenSourcePicker.h"

#include <functional>
#include <memory>

class ScreenSources;

// The screen-source dialog of our own QML (ScreenSourceDialog.qml) over the
// given window: it completes with the source picked there, or none.
class DialogScreenSourcePicker : public media::ScreenSourcePicker {
public:
    using SourcesFactory = std::function<std::shared_ptr<ScreenSources>()>;

    // The sources are made afresh for every dialog; by default those of
    // this desktop.
    explicit DialogScreenSourcePicker(SourcesFactory sources = {});

    // `parentWindow` is a QQuickWindow made by a QML engine, or an item in
    // one; with anything else nothing is picked.
    QCoro::Task<std::optional<media::ScreenSource>> pick(QObject *parentWindow, media::ScreenPickerTexts texts) override;

private:
    SourcesFactory m_sources;
};
