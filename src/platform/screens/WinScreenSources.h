#pragma once

#include "ScreenSources.h"

// Windows: monitors from EnumDisplayMonitors, windows from EnumWindows,
// previews with BitBlt and PrintWindow, capture with d3d11screencapturesrc
// (monitor-handle, or window-handle through Windows Graphics Capture).
//
// Untried: written against the Win32 and GStreamer 1.22 documentation; it
// has not been built or run on Windows yet.
class WinScreenSources : public ScreenSources {
public:
    QList<DesktopSource> list() override;
    QHash<QString, QImage> thumbnails(QList<DesktopSource> sources, int width) const override;
    QCoro::Task<std::unique_ptr<ScreenCapture>> capture(QString id) override;
};
