// The participants of a media room as list rows, over the scriptable engine
// (whose participants and events are set by hand): order, the radio player,
// and changes made in place rather than by resetting the list.
#include "FakeMediaRoom.h"
#include "ui/ParticipantListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using media::TrackSource;
using Role = ParticipantListModel::Role;

namespace {

// Reads one role from each row, top to bottom, so a whole column can be compared with one list.
// toString() gives "true" or "false" for a bool, which is why PersonRole is compared with words
// below, and an empty string for an invalid value, so a missing name and an empty one look alike
// here.
QStringList column(const ParticipantListModel &model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values << model.index(row).data(role).toString();
    return values;
}

// A connected room with our own participant.
struct Room {
    FakeMediaEngine engine;
    // release() gives up the pointer createRoom() returned and this unique_ptr takes it over under
    // the fake's own type. The static_cast checks nothing, so it relies on the fake engine making
    // a FakeMediaRoom. Being declared after the engine, the room is destroyed before it.
    std::unique_ptr<FakeMediaRoom> room{static_cast<FakeMediaRoom *>(engine.createRoom({}).release())};

    Room()
    {
        room->local = new FakeLocalParticipant(&engine, room.get());
        room->setState(media::ConnectionState::Connected);
    }
};

} // namespace

// Each slot builds its own engine, room and model, so no state passes from one to the next. The
// QAbstractItemModelTester beside each model fails the running test when the model breaks the
// rules of its signals, even if the values compared here come out right.
class TestParticipants : public QObject {
    Q_OBJECT

private slots:
    void orderAndTheRadioPlayer()
    {
        Room r;
        FakeParticipant *taras = r.room->addRemote("taras", QStringLiteral("Тарас"));
        r.room->addRemote("music:general", QStringLiteral("Радіо"));
        r.room->addRemote("anon");
        // The flag decides whether the radio player gets a row: false leaves it out, true keeps
        // it. Both models watch the same room, so a difference between them can only come from the
        // flag.
        ParticipantListModel listed(false), everyone(true);
        QAbstractItemModelTester checkListed(&listed, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester checkEveryone(&everyone, QAbstractItemModelTester::FailureReportingMode::QtTest);
        listed.setRoom(r.room.get());
        everyone.setRoom(r.room.get());

        // Our own "me" leads, then the others follow in the order they joined. Leaving out
        // "music:general", which joined between the two people, leaves no gap in the rows.
        QCOMPARE(column(listed, Role::IdentityRole), QStringList({"me", "taras", "anon"}));
        QCOMPARE(column(listed, Role::LabelRole), QStringList({QStringLiteral("Я"), QStringLiteral("Тарас"),
                                                                QStringLiteral("Учасник")}));
        // "anon" joined without a name: its label falls back to a general word, while the name
        // role stays empty, so a view can still tell the two cases apart.
        QCOMPARE(column(listed, Role::NameRole).last(), QString());
        QCOMPARE(column(everyone, Role::IdentityRole), QStringList({"me", "taras", "music:general", "anon"}));
        QCOMPARE(listed.property("count").toInt(), 3);
        // Whose sound we may set for ourselves: other people, not ourselves
        // and not the radio player.
        QCOMPARE(column(everyone, Role::PersonRole), QStringList({"false", "true", "false", "true"}));

        // Whoever joins later goes to the end; the radio player never shows.
        r.room->addRemote("iryna", QStringLiteral("Ірина"));
        r.room->addRemote("music:other");
        QCOMPARE(column(listed, Role::IdentityRole), QStringList({"me", "taras", "anon", "iryna"}));
        QCOMPARE(column(everyone, Role::IdentityRole),
                 QStringList({"me", "taras", "music:general", "anon", "iryna", "music:other"}));

        // A leave takes its row only.
        const QPersistentModelIndex iryna = listed.index(3);
        r.room->removeRemote(taras);
        QCOMPARE(column(listed, Role::IdentityRole), QStringList({"me", "anon", "iryna"}));
        // Iryna was at row 3 and Taras at row 1, so his leaving moves her to 2. A persistent index
        // follows a row only when the model announces the removal; after a reset it would be
        // invalid and give -1.
        QCOMPARE(iryna.row(), 2);

        // Someone listed twice by the room still has one row.
        r.room->remotes.append(r.room->remotes.last());
        // Appending to the list by hand tells nobody, so the event is sent by hand to make the
        // model read the room again. The doubled participant is "music:other", hence the check on
        // the model that lists everyone: the other one would hide the duplicate anyway.
        r.room->emitEvent(media::RoomEvent::Kind::ParticipantConnected);
        QCOMPARE(column(everyone, Role::IdentityRole),
                 QStringList({"me", "music:general", "anon", "iryna", "music:other"}));
        r.room->remotes.removeLast();

        // No room, no rows.
        listed.setRoom(nullptr);
        QCOMPARE(listed.rowCount(), 0);
    }

    void speakingAndMutingChangeOneRow()
    {
        Room r;
        FakeParticipant *taras = r.room->addRemote("taras", QStringLiteral("Тарас"));
        // Only Taras gets audio. Iryna, who has none, shows that a participant without a
        // microphone track reads as false, just as a muted one does further down.
        r.room->subscribeAudio(taras);
        r.room->addRemote("iryna", QStringLiteral("Ірина"));
        ParticipantListModel model(false);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRoom(r.room.get());
        QCOMPARE(model.index(1).data(Role::MicrophoneRole).toBool(), true);
        QCOMPARE(model.index(2).data(Role::MicrophoneRole).toBool(), false);

        // The spies are attached after setRoom(), so filling the list does not count. The last
        // three stay untouched until the end, where zero means that nothing in the whole test
        // rebuilt, added or removed a row.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

        // Ten flips: ten changes of Taras's row and its speaking flag only.
        for (int i = 0; i < 10; ++i)
            r.room->setSpeaking(taras, i % 2 == 0);
        // The flags run true, false, true and so on, and i = 9 gives false. Each call therefore
        // differs from the state before it, which makes ten signals, and Taras ends up silent.
        QCOMPARE(changed.size(), 10);
        for (const QList<QVariant> &signal : changed) {
            QCOMPARE(signal.at(0).toModelIndex().row(), 1);
            QCOMPARE(signal.at(1).toModelIndex().row(), 1);
            // The third argument of dataChanged lists the roles to read again. An empty list would
            // mean all of them, so the exact list is compared.
            QCOMPARE(signal.at(2).value<QList<int>>(), QList<int>{Role::SpeakingRole});
        }
        QCOMPARE(model.index(1).data(Role::SpeakingRole).toBool(), false);
        r.room->setSpeaking(r.room->local, true);
        QCOMPARE(model.index(0).data(Role::SpeakingRole).toBool(), true);

        // A muted microphone.
        changed.clear();
        r.room->setMuted(taras, TrackSource::Microphone, true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{Role::MicrophoneRole});
        QCOMPARE(model.index(1).data(Role::MicrophoneRole).toBool(), false);

        // A change that alters nothing shown signals nothing.
        changed.clear();
        emit taras->changed();
        QCOMPARE(changed.size(), 0);

        QCOMPARE(reset.size(), 0);
        QCOMPARE(inserted.size(), 0);
        QCOMPARE(removed.size(), 0);
    }

    void ourOwnParticipantComesFirstWhenItArrives()
    {
        FakeMediaEngine engine;
        std::unique_ptr<FakeMediaRoom> room(static_cast<FakeMediaRoom *>(engine.createRoom({}).release()));
        // There is no participant of our own yet, so the first remote one takes row 0 and later
        // has to move down.
        room->setState(media::ConnectionState::Connecting);
        ParticipantListModel model(true);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRoom(room.get());
        room->addRemote("taras", QStringLiteral("Тарас"));
        QCOMPARE(column(model, Role::IdentityRole), QStringList({"taras"}));

        // Our participant has to be in place before the state changes: the assignment is a plain
        // one, and the report of Connected that follows is what makes the model look at the room
        // again.
        room->local = new FakeLocalParticipant(&engine, room.get());
        room->setState(media::ConnectionState::Connected);
        QCOMPARE(column(model, Role::IdentityRole), QStringList({"me", "taras"}));
        QCOMPARE(model.index(0).data(Role::LocalRole).toBool(), true);

        // The room torn down without leave events.
        room.reset();
        // Here the model outlives its room, so it has to let go of it by itself and drop the rows.
        QCOMPARE(model.rowCount(), 0);
    }

    // Our own camera is shown mirrored; our screen and the others' videos
    // are shown as they are sent.
    void onlyOurOwnCameraIsMirrored()
    {
        Room r;
        ParticipantListModel model(false);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRoom(r.room.get());
        FakeParticipant *taras = r.room->addRemote("taras", QStringLiteral("Тарас"));
        r.room->publishVideo(taras, TrackSource::Camera);
        r.room->publishVideo(taras, TrackSource::ScreenShare);
        (void)r.room->local->setScreenShareEnabled(true, std::nullopt);
        (void)r.room->local->setCameraEnabled(true);
        auto mirrored = [&](int row) {
            QList<QPair<bool, bool>> list; // {screen, mirrored}
            for (const QVariant &video : model.index(row).data(Role::VideosRole).toList())
                list.append({video.toMap().value("screen").toBool(), video.toMap().value("mirrored").toBool()});
            return list;
        };
        // The videos come in the order they were started: our screen first, then our camera, and
        // only the camera carries the mirrored flag.
        QCOMPARE(mirrored(0), (QList<QPair<bool, bool>>{{true, false}, {false, true}}));
        QCOMPARE(mirrored(1), (QList<QPair<bool, bool>>{{false, false}, {true, false}}));
    }

    // What the tiles show: subscribed, unmuted video, in the participant's
    // order.
    void videosToShow()
    {
        Room r;
        ParticipantListModel model(false);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRoom(r.room.get());
        FakeParticipant *taras = r.room->addRemote("taras", QStringLiteral("Тарас"));
        FakePublication *screen = r.room->publishVideo(taras, TrackSource::ScreenShare);
        FakePublication *camera = r.room->publishVideo(taras, TrackSource::Camera);
        r.room->publishVideo(taras, TrackSource::Camera, false); // not subscribed yet
        r.room->subscribeAudio(taras);
        auto shown = [&] {
            QList<QPair<QObject *, bool>> list;
            for (const QVariant &video : model.index(1).data(Role::VideosRole).toList()) {
                const QVariantMap map = video.toMap();
                list.append({map.value("publication").value<QObject *>(), map.value("screen").toBool()});
                // An entry without a track adds an extra pair, so the comparison below fails
                // instead of passing on the publication alone.
                if (map.value("track").value<QObject *>() == nullptr)
                    list.append({nullptr, false});
            }
            return list;
        };
        // Of Taras's four publications two remain: the audio is no video, and the last camera is
        // not subscribed.
        QCOMPARE(shown(), (QList<QPair<QObject *, bool>>{{screen, true}, {camera, false}}));
        QCOMPARE(model.videoCount(), 2);

        // A muted camera goes, and comes back.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        r.room->setMuted(taras, TrackSource::Camera, true);
        QCOMPARE(shown(), (QList<QPair<QObject *, bool>>{{screen, true}}));
        QCOMPARE(model.videoCount(), 1);
        QCOMPARE(changed.last().at(2).value<QList<int>>(), QList<int>{Role::VideosRole});
        r.room->setMuted(taras, TrackSource::Camera, false);
        QCOMPARE(model.videoCount(), 2);
    }
};

// The models need no window, so an application object without a GUI is enough. The .moc include
// below is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestParticipants)
#include "tst_participants.moc"
