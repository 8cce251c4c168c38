#pragma once

#include "platform/screens/ScreenSources.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

// The sources of one tab of the screen-source dialog with their previews.
// New previews change rows in place; a new listing inserts, removes and
// moves rows, so a source that stays keeps its row and its preview.
class ScreenSourceModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen-source dialog's state")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        SourceIdRole = Qt::UserRole + 1,
        NameRole,
        ThumbnailRole, // QImage; null until the first preview arrives
    };
    Q_ENUM(Role)

    ScreenSourceModel(QList<DesktopSource> sources, QObject *parent = nullptr);

    const QList<DesktopSource> &sources() const { return m_sources; }
    void setThumbnails(const QHash<QString, QImage> &pictures);
    // Brings the rows in line with a new listing of this tab's sources.
    void setSources(const QList<DesktopSource> &sources);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<DesktopSource> m_sources;
    QList<QImage> m_thumbnails;
};
