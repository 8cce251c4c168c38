#pragma once

#include "HomePageState.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoroTask>

// The matches of "Перейти до…": the rooms in the sidebar's order, then the
// people, whose names hold what was typed, ignoring case and accents. One of
// them is highlighted (the first after each change of the text); choosing a
// match opens the room or the direct chat with the person.
class SwitcherModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(HomePageState *home READ home WRITE setHome NOTIFY homeChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int current READ current WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "room" or "person"
        TargetRole,                  // the room's or the person's id
        LabelRole,
        DetailRole,                  // "@username" of a person
        GlyphRole,
    };

    // Glyph of the bundled Material Icons font.
    static inline const QString kPersonIcon = QStringLiteral("\ue7fd"); // person

    using QAbstractListModel::QAbstractListModel;

    HomePageState *home() const { return m_home; }
    void setHome(HomePageState *home);
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    int current() const { return m_current; }
    void setCurrent(int row);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Text as it is compared: decomposed, without combining marks, case
    // folded.
    static QString fold(const QString &text);

    // The switcher opens: the rooms as they are now, and the people list
    // asked for afresh.
    Q_INVOKABLE void start();
    // Moves the highlight, stopping at the ends.
    Q_INVOKABLE void move(int delta);
    // Opens the match of that row; false when there is none.
    Q_INVOKABLE bool activate(int row);

signals:
    void homeChanged();
    void queryChanged();
    void currentChanged();
    void countChanged();

private:
    struct Entry {
        bool person = false;
        QString id;
        QString label;
        QString detail;
        QString glyph;
        QString key; // folded label and detail
    };

    void collect();
    void filter(bool fromTop);
    QCoro::Task<> _loadPeople();

    QPointer<HomePageState> m_home;
    QString m_query;
    int m_current = 0;
    QList<Entry> m_all;
    QList<Entry> m_rows;
};
