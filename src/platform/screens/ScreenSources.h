#pragma once

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <memory>

class ScreenCapture;

// A screen or an open window of this desktop that can be shared.
struct DesktopSource {
    QString id;
    QString name;
    bool window = false;
    // Where it sits on the desktop, in device pixels (empty when unknown).
    QRect geometry;
    bool operator==(const DesktopSource &) const = default;
};

// The screens and windows of this desktop: listing, small previews and
// capture. One implementation per desktop system; forThisDesktop() picks it.
class ScreenSources {
public:
    virtual ~ScreenSources() = default;

    // The screens first, then the windows. Throws StateError when the
    // desktop cannot be asked. UI thread only.
    virtual QList<DesktopSource> list() = 0;

    // Previews about `width` pixels wide, by source id; a source that cannot
    // be grabbed (a minimised window, say) has none. Safe to call from a
    // worker thread: it touches no Qt GUI state.
    virtual QHash<QString, QImage> thumbnails(QList<DesktopSource> sources, int width) const = 0;

    // Starts capturing the source with this id. Throws StateError with a
    // sentence for the user when it is gone or cannot be captured.
    virtual QCoro::Task<std::unique_ptr<ScreenCapture>> capture(QString id) = 0;

    // The implementation for the desktop this program runs on: X11, the
    // desktop portal on Wayland, or Windows; one that lists nothing where
    // none of them applies.
    static std::unique_ptr<ScreenSources> forThisDesktop();
};

// Where no desktop can be captured: the list is empty.
class NoDesktopSources : public ScreenSources {
public:
    QList<DesktopSource> list() override { return {}; }
    QHash<QString, QImage> thumbnails(QList<DesktopSource>, int) const override { return {}; }
    QCoro::Task<std::unique_ptr<ScreenCapture>> capture(QString id) override;
};
