// LiveKit signalling without sockets: the join address, frames (including
// fields and messages our subset does not declare), candidate JSON, ICE
// servers, the SDP track table and the participant roster.
#include "room/Roster.h"
#include "signal/SignalProtocol.h"

#include "api/Failures.h"

#include <QTest>
#include <QUrlQuery>

using namespace media::lk;
using Kind = RosterEvent::Kind;

namespace {

// Protobuf wire helpers, to build frames our subset cannot express.
QByteArray varint(quint64 v)
{
    QByteArray out;
    do {
        char byte = char(v & 0x7f);
        v >>= 7;
        if (v)
            byte |= char(0x80);
        out.append(byte);
    } while (v);
    return out;
}
QByteArray lengthField(int number, const QByteArray &payload)
{
    return varint(quint64(number) << 3 | 2) + varint(quint64(payload.size())) + payload;
}
QByteArray varintField(int number, quint64 value)
{
    return varint(quint64(number) << 3) + varint(value);
}

livekit::ParticipantInfo participant(const char *identity, const char *sid, quint32 version,
                                     std::initializer_list<std::pair<const char *, bool>> tracks = {},
                                     livekit::ParticipantInfo::State state = livekit::ParticipantInfo::ACTIVE)
{
    livekit::ParticipantInfo info;
    info.set_identity(identity);
    info.set_sid(sid);
    info.set_name(std::string("Name of ") + identity);
    info.set_version(version);
    info.set_state(state);
    for (const auto &[trackSid, muted] : tracks) {
        livekit::TrackInfo *t = info.add_tracks();
        t->set_sid(trackSid);
        t->set_type(livekit::AUDIO);
        t->set_source(livekit::MICROPHONE);
        t->set_muted(muted);
    }
    return info;
}

livekit::ParticipantUpdate update(std::initializer_list<livekit::ParticipantInfo> infos)
{
    livekit::ParticipantUpdate u;
    for (const auto &info : infos)
        *u.add_participants() = info;
    return u;
}

livekit::SpeakersChanged speakers(std::initializer_list<std::pair<const char *, bool>> entries)
{
    livekit::SpeakersChanged s;
    for (const auto &[sid, active] : entries) {
        livekit::SpeakerInfo *info = s.add_speakers();
        info->set_sid(sid);
        info->set_active(active);
        info->set_level(active ? 0.5f : 0.f);
    }
    return s;
}

Roster joinedRoster(std::initializer_list<livekit::ParticipantInfo> others)
{
    livekit::JoinResponse join;
    *join.mutable_participant() = participant("me", "PA_me", 1);
    for (const auto &info : others)
        *join.add_other_participants() = info;
    Roster roster;
    roster.reset(join);
    return roster;
}

} // namespace

Q_DECLARE_METATYPE(RosterEvent)
Q_DECLARE_METATYPE(livekit::ParticipantUpdate)

class TestLiveKitProtocol : public QObject {
    Q_OBJECT

private slots:
    void signalUrl_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected"); // without the query
        QTest::newRow("https") << "https://media.example.org" << "wss://media.example.org/rtc";
        QTest::newRow("http with port") << "http://127.0.0.1:7880" << "ws://127.0.0.1:7880/rtc";
        QTest::newRow("wss with prefix") << "wss://example.org/livekit" << "wss://example.org/livekit/rtc";
        QTest::newRow("trailing slash") << "wss://example.org/livekit/" << "wss://example.org/livekit/rtc";
        QTest::newRow("plain ws on localhost") << "ws://localhost:7880" << "ws://localhost:7880/rtc";
        QTest::newRow("plain ws on IPv6 loopback") << "ws://[::1]:7880" << "ws://[::1]:7880/rtc";
        QTest::newRow("plain http on 127/8") << "http://127.3.4.5" << "ws://127.3.4.5/rtc";
        QTest::newRow("upper-case scheme") << "WSS://example.org" << "wss://example.org/rtc";
        QTest::newRow("ftp") << "ftp://example.org" << "";
        QTest::newRow("no host") << "wss://" << "";
        QTest::newRow("not an address") << "media server" << "";
    }
    void signalUrl()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(FormatError, media::lk::signalUrl(given, {}));
            return;
        }
        const QUrl url = media::lk::signalUrl(given, {true, false, QStringLiteral("0.1.0")});
        QCOMPARE(url.adjusted(QUrl::RemoveQuery).toString(), expected);
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue("protocol"), QStringLiteral("15"));
        QCOMPARE(query.queryItemValue("sdk"), QStringLiteral("cpp"));
        QCOMPARE(query.queryItemValue("auto_subscribe"), QStringLiteral("1"));
        QCOMPARE(query.queryItemValue("adaptive_stream"), QStringLiteral("0"));
        QCOMPARE(query.queryItemValue("version"), QStringLiteral("0.1.0"));
        // The token travels in the Authorization header, never in the address.
        QVERIFY(!query.hasQueryItem("access_token"));

        const QUrl validate = validateUrl(url);
        QCOMPARE(validate.scheme(), url.scheme() == u"wss" ? QStringLiteral("https") : QStringLiteral("http"));
        QCOMPARE(validate.path(), url.path() + "/validate");
        QCOMPARE(validate.query(), url.query());
    }

    // The token travels with the request: in clear only to this machine.
    void plainSignallingOnlyOnLoopback_data()
    {
        QTest::addColumn<QString>("given");
        QTest::newRow("ws to a named host") << "ws://media.example.org";
        QTest::newRow("http to a named host") << "http://media.example.org:7880/livekit";
        QTest::newRow("ws to a LAN address") << "ws://10.213.0.1:7880";
        QTest::newRow("ws to an IPv6 address") << "ws://[2001:db8::1]:7880";
        QTest::newRow("name that starts like loopback") << "ws://127.0.0.1.example.org";
        QTest::newRow("name that ends like localhost") << "ws://evil-localhost";
    }
    void plainSignallingOnlyOnLoopback()
    {
        QFETCH(QString, given);
        try {
            media::lk::signalUrl(given, {});
            QFAIL("a plain address to another machine was accepted");
        } catch (const FormatError &e) {
            QCOMPARE(e.message(), QStringLiteral("Сервер видав незахищену адресу голосового зв’язку, тому з’єднання не встановлено."));
        }
    }

    void requestsEncodeAsLiveKitFields()
    {
        livekit::SignalRequest request;
        request.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
        // oneof field 8 (leave) holding field 2 (reason) = 1
        QCOMPARE(encode(request), lengthField(8, varintField(2, 1)));

        livekit::SignalRequest ping;
        ping.mutable_ping_req()->set_timestamp(1234);
        QCOMPARE(encode(ping), lengthField(16, varintField(1, 1234)));
    }

    void responsesSkipWhatOurSubsetLeavesOut()
    {
        // A JoinResponse with fields we do not declare around the ones we read.
        const QByteArray room = lengthField(1, "RM_1") + lengthField(2, "general") + varintField(9, 3);
        const QByteArray join = lengthField(1, room) + lengthField(4, "1.13.5") + varintField(11, 5)
            + varintField(10, 15) + lengthField(13, "trailer") + varintField(15, 1);
        const auto decoded = decode(lengthField(1, join));
        QVERIFY(decoded);
        QCOMPARE(decoded->message_case(), livekit::SignalResponse::kJoin);
        QCOMPARE(decoded->join().room().name(), "general");
        QCOMPARE(decoded->join().ping_interval(), 5);
        QCOMPARE(decoded->join().ping_timeout(), 15);

        // A message kind newer than our subset (room_moved, 24) is no error.
        const auto unknown = decode(lengthField(24, lengthField(2, "token")));
        QVERIFY(unknown);
        QCOMPARE(unknown->message_case(), livekit::SignalResponse::MESSAGE_NOT_SET);

        QVERIFY(!decode(QByteArray("\x0a\x05\x01", 3))); // truncated
    }

    void candidateJson()
    {
        const IceCandidate ours{"candidate:1 1 UDP 2015363327 10.0.0.2 48211 typ host", "0", 0};
        QCOMPARE(parseCandidateInit(candidateInitJson(ours)), ours);

        // As the server sends them.
        const auto theirs = parseCandidateInit(
            R"({"candidate":"candidate:233762139 1 udp 2130706431 127.0.0.1 7882 typ host","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null})");
        QVERIFY(theirs);
        QCOMPARE(theirs->candidate, "candidate:233762139 1 udp 2130706431 127.0.0.1 7882 typ host");
        QCOMPARE(theirs->sdpMid, "0");

        QCOMPARE(parseCandidateInit(R"({"candidate":"a=candidate:1 1 UDP 1 1.2.3.4 5 typ host"})")->candidate,
                 "candidate:1 1 UDP 1 1.2.3.4 5 typ host");
        QVERIFY(!parseCandidateInit(R"({"candidate":"","sdpMid":"0"})")); // end of candidates
        QVERIFY(!parseCandidateInit("candidate:1 1 UDP 1 1.2.3.4 5 typ host"));
    }

    void iceServers()
    {
        livekit::JoinResponse join;
        livekit::ICEServer *stun = join.add_ice_servers();
        stun->add_urls("stun:stun1.example.org:3478");
        stun->add_urls("stun:stun2.example.org:3478");
        livekit::ICEServer *turn = join.add_ice_servers();
        turn->add_urls("turn:turn.example.org:3478?transport=udp");
        turn->add_urls("turns:turn.example.org:443?transport=tcp");
        turn->set_username("1700000000:PA_x");
        turn->set_credential("a/b+c=");

        IceConfig config = iceConfig(join);
        QCOMPARE(config.stunServer, "stun://stun1.example.org:3478");
        QCOMPARE(config.turnServers,
                 QStringList({"turn://1700000000%3APA_x:a%2Fb%2Bc%3D@turn.example.org:3478?transport=udp",
                              "turns://1700000000%3APA_x:a%2Fb%2Bc%3D@turn.example.org:443?transport=tcp"}));
        QVERIFY(!config.relayOnly);

        join.mutable_client_configuration()->set_force_relay(livekit::ENABLED);
        QVERIFY(iceConfig(join).relayOnly);
    }

    void trackTableOfAnOffer()
    {
        livekit::SessionDescription offer;
        offer.set_sdp("v=0\r\n"
                      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\n"
                      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\na=msid:PA_a|TR_AMa TR_AMa\r\n"
                      "a=ssrc:11 msid:PA_a|TR_AMa TR_AMa\r\n"
                      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:2\r\na=ssrc:22 cname:x\r\n"
                      "a=ssrc:22 msid:PA_b|TR_AMb TR_AMb\r\n"
                      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:3\r\na=inactive\r\n");
        const QHash<QString, QString> fromSdp{{"1", "TR_AMa"}, {"2", "TR_AMb"}};
        QCOMPARE(trackIdsByMid(offer), fromSdp);

        // The server's own table wins when present.
        (*offer.mutable_mid_to_track_id())["1"] = "TR_AMz";
        QCOMPARE(trackIdsByMid(offer), (QHash<QString, QString>{{"1", "TR_AMz"}}));
    }

    void rosterFromJoin()
    {
        livekit::JoinResponse join;
        *join.mutable_participant() = participant("me", "PA_me", 1);
        *join.add_other_participants() = participant("olena", "PA_o", 3, {{"TR_o1", false}});
        *join.add_other_participants() = participant("music:radio", "PA_r", 1);
        Roster roster;
        QCOMPARE(roster.reset(join), (QList<RosterEvent>{{Kind::Joined, "olena", {}},
                                                          {Kind::TrackPublished, "olena", "TR_o1"},
                                                          {Kind::Joined, "music:radio", {}}}));
        QCOMPARE(roster.local().identity, "me");
        QCOMPARE(roster.remotes().size(), 2);
        QCOMPARE(roster.remotes().at(1).identity, "music:radio");
        QCOMPARE(roster.publisherOf("TR_o1")->identity, "olena");
    }

    void rosterUpdates_data()
    {
        QTest::addColumn<livekit::ParticipantUpdate>("change");
        QTest::addColumn<QList<RosterEvent>>("events");
        QTest::addColumn<QStringList>("tracksAfter"); // olena's, "sid:muted"

        QTest::newRow("muted") << update({participant("olena", "PA_o", 4, {{"TR_o1", true}})})
                               << QList<RosterEvent>{{Kind::TrackMuted, "olena", "TR_o1"}} << QStringList{"TR_o1:1"};
        QTest::newRow("older version ignored") << update({participant("olena", "PA_o", 2, {{"TR_o1", true}})})
                                               << QList<RosterEvent>{} << QStringList{"TR_o1:0"};
        QTest::newRow("track replaced")
            << update({participant("olena", "PA_o", 4, {{"TR_o2", false}})})
            << QList<RosterEvent>{{Kind::TrackUnpublished, "olena", "TR_o1"}, {Kind::TrackPublished, "olena", "TR_o2"}}
            << QStringList{"TR_o2:0"};
        // Reconnected elsewhere: a new SID and a lower version, and no goodbye
        // for the old session. Still the same person.
        QTest::newRow("new session of the same identity")
            << update({participant("olena", "PA_o2", 1, {{"TR_o3", false}})})
            << QList<RosterEvent>{{Kind::TrackUnpublished, "olena", "TR_o1"}, {Kind::TrackPublished, "olena", "TR_o3"}}
            << QStringList{"TR_o3:0"};
        QTest::newRow("late goodbye of an old session")
            << update({participant("olena", "PA_o2", 1, {{"TR_o3", false}}),
                       participant("olena", "PA_o", 5, {}, livekit::ParticipantInfo::DISCONNECTED)})
            << QList<RosterEvent>{{Kind::TrackUnpublished, "olena", "TR_o1"}, {Kind::TrackPublished, "olena", "TR_o3"}}
            << QStringList{"TR_o3:0"};
        QTest::newRow("left") << update({participant("olena", "PA_o", 5, {}, livekit::ParticipantInfo::DISCONNECTED)})
                              << QList<RosterEvent>{{Kind::TrackUnpublished, "olena", "TR_o1"}, {Kind::Left, "olena", {}}}
                              << QStringList{};
        QTest::newRow("about ourselves") << update({participant("me", "PA_me", 2, {{"TR_mine", false}})})
                                         << QList<RosterEvent>{} << QStringList{"TR_o1:0"};
        QTest::newRow("renamed") << update({[] {
            auto p = participant("olena", "PA_o", 4, {{"TR_o1", false}});
            p.set_name("Олена");
            return p;
        }()}) << QList<RosterEvent>{{Kind::NameChanged, "olena", {}}}
                                 << QStringList{"TR_o1:0"};
        // A participant listed twice in one update counts once.
        QTest::newRow("listed twice: the last entry wins")
            << update({participant("olena", "PA_o", 4, {{"TR_o2", false}}), participant("olena", "PA_o", 4, {{"TR_o3", true}})})
            << QList<RosterEvent>{{Kind::TrackUnpublished, "olena", "TR_o1"}, {Kind::TrackPublished, "olena", "TR_o3"}}
            << QStringList{"TR_o3:1"};
        QTest::newRow("listed twice: the newer version wins")
            << update({participant("olena", "PA_o", 5, {{"TR_o1", true}}), participant("olena", "PA_o", 4, {{"TR_o2", false}})})
            << QList<RosterEvent>{{Kind::TrackMuted, "olena", "TR_o1"}} << QStringList{"TR_o1:1"};
        QTest::newRow("two new sessions in one update: the last wins")
            << update({participant("olena", "PA_o2", 1, {{"TR_o2", false}}), participant("olena", "PA_o3", 1, {{"TR_o3", false}})})
            << QList<RosterEvent>{{Kind::TrackUnpublished, "olena", "TR_o1"}, {Kind::TrackPublished, "olena", "TR_o3"}}
            << QStringList{"TR_o3:0"};
        QTest::newRow("newcomer listed twice")
            << update({participant("taras", "PA_t", 1, {{"TR_t1", false}}), participant("taras", "PA_t", 1, {{"TR_t2", false}})})
            << QList<RosterEvent>{{Kind::Joined, "taras", {}}, {Kind::TrackPublished, "taras", "TR_t2"}}
            << QStringList{"TR_o1:0"};
    }
    void rosterUpdates()
    {
        QFETCH(livekit::ParticipantUpdate, change);
        QFETCH(QList<RosterEvent>, events);
        QFETCH(QStringList, tracksAfter);

        Roster roster = joinedRoster({participant("olena", "PA_o", 3, {{"TR_o1", false}})});
        const QList<RosterEvent> seen = roster.apply(change);
        QCOMPARE(seen, events);
        QStringList tracks;
        if (const ParticipantState *olena = roster.remote("olena")) {
            for (const RemoteTrackState &t : olena->tracks)
                tracks.append(t.sid + (t.muted ? ":1" : ":0"));
        }
        QCOMPARE(tracks, tracksAfter);
        QVERIFY(!roster.remote("me"));
        // The room builds a publication for each of these from the roster.
        for (const RosterEvent &e : seen) {
            if (e.kind == Kind::TrackPublished)
                QVERIFY2(roster.remote(e.identity) && roster.remote(e.identity)->track(e.trackSid), qPrintable(e.trackSid));
        }
    }

    void aTrackGoneWithinOneUpdateIsNotAnnounced()
    {
        // One update naming someone twice: the first entry publishes a track,
        // the second takes it down. Whoever handles TrackPublished looks the
        // track up in the roster, so it must not be announced at all.
        Roster roster = joinedRoster({});
        QCOMPARE(roster.apply(update({participant("olena", "PA_o", 1, {{"TR_o1", false}}),
                                      participant("olena", "PA_o", 2)})),
                 (QList<RosterEvent>{{Kind::Joined, "olena", {}}}));
        QVERIFY(roster.remote("olena")->tracks.isEmpty());

        // Held track: muted, then gone, then back and gone again in one update.
        roster = joinedRoster({participant("olena", "PA_o", 1, {{"TR_o1", false}})});
        QCOMPARE(roster.apply(update({participant("olena", "PA_o", 2, {{"TR_o1", true}}),
                                      participant("olena", "PA_o", 3),
                                      participant("olena", "PA_o", 4, {{"TR_o1", false}}),
                                      participant("olena", "PA_o", 5)})),
                 (QList<RosterEvent>{{Kind::TrackUnpublished, "olena", "TR_o1"}}));

        // Published and then leaving in the same update.
        roster = joinedRoster({});
        QCOMPARE(roster.apply(update({participant("taras", "PA_t", 1, {{"TR_t1", false}}),
                                      participant("taras", "PA_t", 1, {}, livekit::ParticipantInfo::DISCONNECTED)})),
                 (QList<RosterEvent>{{Kind::Joined, "taras", {}}, {Kind::Left, "taras", {}}}));
    }

    void speakersAreDeltas()
    {
        Roster roster = joinedRoster({participant("olena", "PA_o", 1), participant("taras", "PA_t", 1)});
        QCOMPARE(roster.apply(speakers({{"PA_o", true}, {"PA_me", true}, {"PA_gone", true}})),
                 (QList<RosterEvent>{{Kind::SpeakingChanged, "olena", {}}, {Kind::SpeakingChanged, "me", {}}}));
        QVERIFY(roster.remote("olena")->speaking);
        QVERIFY(roster.local().speaking);

        // Only olena stopped; nobody else is mentioned, so the rest stays.
        QCOMPARE(roster.apply(speakers({{"PA_o", false}})), (QList<RosterEvent>{{Kind::SpeakingChanged, "olena", {}}}));
        QVERIFY(!roster.remote("olena")->speaking);
        QVERIFY(roster.local().speaking);
        QVERIFY(roster.apply(speakers({{"PA_me", true}})).isEmpty());
    }

    void clearLeavesEveryone()
    {
        Roster roster = joinedRoster({participant("olena", "PA_o", 1, {{"TR_o1", false}}), participant("taras", "PA_t", 1)});
        QCOMPARE(roster.clear(), (QList<RosterEvent>{{Kind::TrackUnpublished, "olena", "TR_o1"},
                                                     {Kind::Left, "olena", {}},
                                                     {Kind::Left, "taras", {}}}));
        QVERIFY(roster.remotes().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLiveKitProtocol)
#include "tst_livekit_protocol.moc"
