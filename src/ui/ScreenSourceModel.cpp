#include "ScreenSourceModel.h"

ScreenSourceModel::ScreenSourceModel(QList<DesktopSource> sources, QObject *parent)
    : QAbstractListModel(parent), m_sources(std::move(sources)), m_thumbnails(m_sources.size())
{
}

void ScreenSourceModel::setThumbnails(const QHash<QString, QImage> &pictures)
{
    for (int row = 0; row < m_sources.size(); ++row) {
        const auto found = pictures.constFind(m_sources[row].id);
        // A source without a new picture keeps its last one.
        if (found == pictures.constEnd())
            continue;
        m_thumbnails[row] = *found;
        emit dataChanged(index(row), index(row), {ThumbnailRole});
    }
}

int ScreenSourceModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_sources.size());
}

QVariant ScreenSourceModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DesktopSource &source = m_sources[index.row()];
    switch (role) {
    case SourceIdRole:
        return source.id;
    case NameRole:
    case Qt::DisplayRole:
        return source.name;
    case ThumbnailRole:
        return m_thumbnails[index.row()];
    }
    return {};
}

QHash<int, QByteArray> ScreenSourceModel::roleNames() const
{
    return {{SourceIdRole, "sourceId"}, {NameRole, "name"}, {ThumbnailRole, "thumbnail"}};
}
