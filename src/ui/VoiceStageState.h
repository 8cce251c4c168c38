#pragma once

#include "HomePageState.h"
#include "ParticipantListModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the voice stage, the participants list and the participant chips show
// of the home screen's call: the stage button's label and whether it can be
// pressed, the list's title and hint, and the participants themselves. Its
// own `changed` fires only when one of its values changes, so the many
// notifications of a call (speaking flags) redraw nothing here; the rows
// follow the participants on their own.
class VoiceStageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(HomePageState *home READ home WRITE setHome NOTIFY homeChanged)
    Q_PROPERTY(bool hasRoom READ hasRoom NOTIFY changed) // the call has a media room
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(QString participantsTitle READ participantsTitle NOTIFY changed)
    Q_PROPERTY(bool joinHintShown READ joinHintShown NOTIFY changed)
    // Nothing of the call plays for us (our own row says so).
    Q_PROPERTY(bool deafened READ deafened NOTIFY changed)
    // The participants list: without the room's radio player.
    Q_PROPERTY(ParticipantListModel *participants READ participants CONSTANT)
    // The chip row: everyone, the radio player included.
    Q_PROPERTY(ParticipantListModel *everyone READ everyone CONSTANT)

public:
    explicit VoiceStageState(QObject *parent = nullptr);

    HomePageState *home() const { return m_home; }
    void setHome(HomePageState *home);

    bool hasRoom() const { return m_values.hasRoom; }
    QString buttonLabel() const { return m_values.buttonLabel; }
    bool buttonEnabled() const { return m_values.buttonEnabled; }
    QString participantsTitle() const { return m_values.participantsTitle; }
    bool joinHintShown() const { return !m_values.hasRoom; }
    bool deafened() const { return m_values.deafened; }
    ParticipantListModel *participants() const { return m_participants; }
    ParticipantListModel *everyone() const { return m_everyone; }

    // The stage button: shares the screen (or stops the share) in a
    // connected call, joins the selected room otherwise.
    Q_INVOKABLE void pressButton(QObject *window);
    // A tapped video tile: the screen opens the video on a page of its own,
    // mirrored as the tile was.
    Q_INVOKABLE void openVideo(const QString &name, QObject *track, bool mirrored = false)
    {
        emit videoOpened(name, track, mirrored);
    }

signals:
    void homeChanged();
    void changed();
    void videoOpened(const QString &name, QObject *track, bool mirrored);

private:
    struct Values {
        bool hasRoom = false;
        QString buttonLabel;
        bool buttonEnabled = false;
        QString participantsTitle;
        bool deafened = false;
        bool operator==(const Values &) const = default;
    };
    Values compute() const;
    void update();

    QPointer<HomePageState> m_home;
    QMetaObject::Connection m_homeConnection;
    Values m_values;
    ParticipantListModel *m_participants;
    ParticipantListModel *m_everyone;
};
