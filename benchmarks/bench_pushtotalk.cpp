// Push-to-talk's key-to-ear delay beside the mouth-to-ear delay of the same
// call: Call joins through the development server, a real LiveKit server
// carries the sound, LiveKit's Python SDK listens and reports when our tone
// first reaches it. The key goes down through XTEST while another X client
// has the focus. Run it like the voice tests, on an X server of its own:
//   tests/livekit/isolated.sh tests/screens/with-xvfb.sh build/benchmarks/bench_pushtotalk
// Prints, for 20 of each: from the tone sounding at the microphone's feed
// to the peer (voice activity), and from key down to the peer with the tone
// already playing (push-to-talk); median and 95th percentile.
#include "LiveKitRig.h"
#include "Sound.h"

#include "DevServer.h"
#include "FakeCredentialStore.h"
#include "OtherClient.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include "api/Api.h"
#include "call/Call.h"
#include "call/VoiceSettings.h"
#include "local/DeviceStateFile.h"
#include "platform/keys/DesktopHeldKeys.h"
#include "room/LiveKitEngine.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QTest>

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int rounds = 20;
constexpr int ourHz = 880;

[[noreturn]] void die(const std::string &why)
{
    std::fprintf(stderr, "bench_pushtotalk: %s\n", why.c_str());
    std::exit(1);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void print(const char *what, const std::vector<double> &delays)
{
    std::printf("%s: median %.0f ms, 95th percentile %.0f ms over %zu\n", what, percentile(delays, 0.5),
                percentile(delays, 0.95), delays.size());
}

std::optional<double> onsetAt(rig::Peer &peer)
{
    const std::optional<QJsonObject> onset = peer.maybe("onset", 6s);
    if (!onset || !onset->value("at").isDouble())
        return std::nullopt;
    return onset->value("at").toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    try {
        rig::PulseAudio pulse;
        rig::LiveKitServer livekit;
        livekit.start();
        const TestTls tls = TestTls::make();
        devserver::DevServer server;
        server.addRoom("general", QStringLiteral("Загальна"));
        const QString me = server.addUser("taras", "password-1234", QStringLiteral("Тарас"));
        server.setLiveKit({livekit.url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
        if (!server.listen(tls.cert, tls.key))
            die("the development server does not listen");
        rig::Peer peer;
        peer.join(livekit.url(), livekit.token("olena", "general", "Олена"), 0);

        OtherClient other;
        if (!other.isOpen() || !QTest::qWaitFor([&] { return other.hasFocus(); }, 5000))
            die("no other X client with the focus");
        const int f9 = other.keycode(XK_F9);

        FakeCredentialStore store;
        store.entries.insert(AudioPreferences::kStorageKey,
                             AudioPreferences({"mic"}, {"speakers"}, 1.0, 1.0, true, true, true).toJsonText());
        media::LiveKitEngine engine;
        Call call(store, engine);
        DeviceStateFile file{QString()};
        VoiceSettings voice(&file);
        voice.setPushToTalkKey(Qt::Key_F9);
        std::unique_ptr<HeldKeys> keys = makeDesktopHeldKeys();
        if (!keys->seesOtherWindows())
            die("the key is not seen outside the window: " + keys->problem().toStdString());
        call.setVoiceControls(&voice, keys.get());
        auto api = Api::create(server.baseUrl(), server.issueToken(me), ApiOptions{5s, {tls.ca}});
        if (const auto failure = runTask(call.join(api, "general", QStringLiteral("Загальна"))))
            die(failureTextOf(failure).toStdString());

        // Voice activity: the tone starts at the microphone's feed.
        if (const auto failure = runTask(call.toggleMicrophone()))
            die(failureTextOf(failure).toStdString());
        peer.waitFor("track_subscribed");
        QTest::qWait(2000);
        std::vector<double> mouthToEar;
        rig::Recording micfeed("micfeed");
        for (int i = 0; i < rounds; ++i) {
            peer.send({{"cmd", "onset"}, {"identity", me}, {"freq", ourHz}, {"timeout", 3}});
            QTest::qWait(100);
            const double start = rig::monotonicNow();
            std::optional<double> spoken, heard;
            {
                rig::TonePlayer mouth("micfeed", ourHz);
                spoken = micfeed.onset(start, 0.05, 3.0);
                heard = onsetAt(peer);
            }
            if (spoken && heard)
                mouthToEar.push_back((*heard - *spoken) * 1000);
            QTest::qWait(1200);
        }

        // Push-to-talk: the tone plays all along; the key lets it out.
        voice.setPushToTalk(true);
        if (!QTest::qWaitFor([&] { return !call.talking(); }, 5000))
            die("push-to-talk did not close the microphone");
        rig::TonePlayer mouth("micfeed", ourHz);
        QTest::qWait(1000);
        std::vector<double> keyToEar;
        for (int i = 0; i < rounds; ++i) {
            peer.send({{"cmd", "onset"}, {"identity", me}, {"freq", ourHz}, {"timeout", 3}});
            QTest::qWait(100);
            const double down = rig::monotonicNow();
            other.press(f9);
            const std::optional<double> heard = onsetAt(peer);
            other.release(f9);
            if (heard)
                keyToEar.push_back((*heard - down) * 1000);
            QTest::qWaitFor([&] { return !call.talking(); }, 3000);
            QTest::qWait(1200); // the peer's buffers drain of the last tone
        }
        print("mouth to ear, us to peer (voice activity)", mouthToEar);
        print("push-to-talk, key down to the peer hearing us", keyToEar);
        runTask(call.leave());
    } catch (const std::exception &e) {
        die(e.what());
    }
    return 0;
}
