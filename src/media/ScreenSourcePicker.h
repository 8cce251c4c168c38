#pragma once

#include <QObject>
#include <QString>
#include <QCoroTask>

#include <optional>

namespace media {

// A screen or a window the user picked; `id` is what a capture asks for.
struct ScreenSource {
    QString id;
    QString name;
    bool window = false;
    bool operator==(const ScreenSource &) const = default;
};

// The texts the program gives the dialog; its tabs ("Entire Screen" shown
// first, then "Window") and their thumbnails are the dialog's own.
struct ScreenPickerTexts {
    QString title;
    QString cancel;
    QString share;
    bool operator==(const ScreenPickerTexts &) const = default;
};

// The modal dialog that lets the user pick a desktop source. It completes
// with the selected source when the share button is pressed, and with none
// when nothing was selected, on cancel, on the close control, or when the
// sources cannot be listed (the dialog then shows an empty grid).
class ScreenSourcePicker {
public:
    virtual ~ScreenSourcePicker() = default;
    // `parentWindow` is the view the dialog opens over.
    virtual QCoro::Task<std::optional<ScreenSource>> pick(QObject *parentWindow, ScreenPickerTexts texts) = 0;
};

// The picker of an engine that cannot capture screens: nothing is picked.
class NoScreenSources : public ScreenSourcePicker {
public:
    QCoro::Task<std::optional<ScreenSource>> pick(QObject *, ScreenPickerTexts) override { co_return std::nullopt; }
};

} // namespace media
