#pragma once

#include "ScreenSources.h"

// Wayland: other programs' windows are out of our sight, so the desktop
// portal's own chooser stands in for ours. The list holds one entry that
// opens it; capture runs the portal's ScreenCast request over D-Bus and
// reads the chosen stream with pipewiresrc.
//
// Untried: written against xdg-desktop-portal 1.16 and PipeWire 0.3.65 as
// documented, but no portal can run on the machines this was built on.
class PortalScreenSources : public ScreenSources {
public:
    static inline const QString kId = QStringLiteral("portal");

    QList<DesktopSource> list() override;
    QHash<QString, QImage> thumbnails(QList<DesktopSource>, int) const override { return {}; }
    QCoro::Task<std::unique_ptr<ScreenCapture>> capture(QString id) override;
};
