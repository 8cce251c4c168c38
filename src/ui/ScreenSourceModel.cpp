/*
 * Presents a list of capture sources and their previews to a view as rows. Two parallel lists hold
 * the data, tied together by row number alone, so an insert, removal or move has to be applied to
 * both before its end call. A new listing is turned into single-row edits, first removals and then
 * a pass in the new order, while new previews are matched to rows by source id.
 */
#include "ScreenSourceModel.h"

#include <algorithm>

// The parameter has been moved from by the time the previews are sized, so the size comes from
// `m_sources`, which is declared first and therefore initialised first.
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

void ScreenSourceModel::setSources(const QList<DesktopSource> &sources)
{
    const int before = int(m_sources.size());
    const auto rowOf = [this](const QString &id, int from) {
        for (int row = from; row < m_sources.size(); ++row)
            if (m_sources[row].id == id)
                return row;
        return -1;
    };
    // Gone first, from the end, so the rows left keep their indexes.
    for (int row = int(m_sources.size()) - 1; row >= 0; --row) {
        const QString &id = m_sources[row].id;
        if (std::any_of(sources.begin(), sources.end(), [&](const DesktopSource &s) { return s.id == id; }))
            continue;
        beginRemoveRows({}, row, row);
        m_sources.removeAt(row);
        m_thumbnails.removeAt(row);
        endRemoveRows();
    }
    // Then row by row in the new order: kept, moved up, or new.
    for (int row = 0; row < sources.size(); ++row) {
        const DesktopSource &source = sources[row];
        // Rows above this one already match the new order, so the search starts here. With old
        // rows A, B, C and a new listing C, A, B is removed first, then C is found at 1 and moved
        // to 0, and A is found in place at 1.
        const int at = rowOf(source.id, row);
        if (at < 0) {
            beginInsertRows({}, row, row);
            m_sources.insert(row, source);
            m_thumbnails.insert(row, QImage());
            endInsertRows();
            continue;
        }
        // Here `at` is greater than `row`, so rows only move up. For such moves the destination of
        // `beginMoveRows` equals the final index; a move down would need one more.
        if (at != row) {
            beginMoveRows({}, at, at, {}, row);
            m_sources.move(at, row);
            m_thumbnails.move(at, row);
            endMoveRows();
        }
        if (m_sources[row] != source) { // a new title or place
            m_sources[row] = source;
            emit dataChanged(index(row), index(row), {SourceIdRole, NameRole, Qt::DisplayRole});
        }
    }
    // Compares sizes alone: one source swapped for another changes rows but not the count.
    if (m_sources.size() != before)
        emit countChanged();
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
