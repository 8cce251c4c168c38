#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace media {
class MediaRoom;
class Participant;
} // namespace media

// The participants of one media room as list rows: the local participant
// first, then the remote ones in the room's order. Rows change in place: a
// participant's own change touches its row and the roles that changed, a join
// or a leave inserts or removes one row. A speaking flag that flips many
// times a second thus costs one row's dataChanged each time, never a reset.
class ParticipantListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the voice stage's state")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    // How many video publications all rows show together.
    Q_PROPERTY(int videoCount READ videoCount NOTIFY videoCountChanged)

public:
    enum Role {
        IdentityRole = Qt::UserRole + 1,
        NameRole,      // as the media server gives it; may be empty
        LabelRole,     // the name, or "Учасник" for an empty one
        SpeakingRole,
        MicrophoneRole, // a microphone publication that is not muted
        LocalRole,
        // Someone else, not the room's radio player: a person whose sound we
        // may turn up, down or off for ourselves.
        PersonRole,
        // The video publications to show, in the participant's order: those
        // with a video track (ours, or a remote one once subscribed) that
        // are not muted. Each as {publication, track, screen, mirrored}; our
        // own camera is shown mirrored, as the user expects to see himself
        // (what the others receive is not flipped).
        VideosRole,
    };
    Q_ENUM(Role)

    // `withRadioPlayer` false leaves out the room's radio player, whose
    // identity begins with "music:".
    explicit ParticipantListModel(bool withRadioPlayer, QObject *parent = nullptr);

    media::MediaRoom *room() const { return m_room; }
    // Follows this room from now on (none: no rows).
    void setRoom(media::MediaRoom *room);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int videoCount() const { return m_videoCount; }

    static QString labelOf(const QString &name);

signals:
    void countChanged();
    void videoCountChanged();

private:
    struct Row {
        const QObject *key = nullptr; // compared only, never used after destruction
        QPointer<media::Participant> participant;
        QString identity;
        QString name;
        bool speaking = false;
        bool microphone = false;
        bool local = false;
        // Guarded: a publication may go before its participant reports it.
        QList<QPointer<QObject>> videos; // publications
        QList<QPointer<QObject>> videoTracks;
    };

    QList<media::Participant *> wanted() const;
    // Brings the rows in line with the room's participants.
    void sync();
    // Re-reads one participant and signals the roles that changed.
    void refresh(const QObject *key);
    void removeRow(qsizetype row);
    Row rowFor(media::Participant *participant);
    qsizetype indexOf(const QObject *key) const;
    void countVideos();

    bool m_withRadioPlayer;
    QPointer<media::MediaRoom> m_room;
    QList<QMetaObject::Connection> m_roomConnections;
    QList<Row> m_rows;
    int m_videoCount = 0;
};
