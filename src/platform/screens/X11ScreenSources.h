#pragma once

#include "ScreenSources.h"

// Screens from Qt's monitor list (RandR monitors on X11), windows from the
// window manager's client list (or the root's top-level windows without
// one), previews with GetImage on a connection of its own, capture with
// ximagesrc. Needs the xcb platform of Qt.
class X11ScreenSources : public ScreenSources {
public:
    QList<DesktopSource> list() override;
    QHash<QString, QImage> thumbnails(QList<DesktopSource> sources, int width) const override;
    QCoro::Task<std::unique_ptr<ScreenCapture>> capture(QString id) override;
};
