#pragma once

#include "DevServer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

typedef struct _GstElement GstElement;

namespace devserver {

// The audio every radio channel carries, on both of its ends.
constexpr const char *kRadioChannelCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2";

// The receiving end of a radio channel: live audio, silence while nothing is
// decoded into the channel. Floating; for LiveKitRoom::AudioFeed.
GstElement *radioChannelSource(const QString &channel);

// One item's stream, fetched over HTTP(S) and decoded by GStreamer into a
// radio channel (interaudiosink) at its own pace. Knows nothing of rooms.
class RadioDecoder : public QObject {
    Q_OBJECT
public:
    // A pause in the sound this long shows as loading again.
    static constexpr int kRebufferMs = 1500;
    // Sound for this long after a reconnect: the stream is well again, and a
    // later break gets the full number of tries.
    static constexpr int kSteadyMs = 30000;

    RadioDecoder(QUrl url, QString channel, RadioLimits limits = {}, QObject *parent = nullptr);
    ~RadioDecoder() override;

    // Starts fetching; everything after comes as signals.
    void start();
    // A stream without a length (live radio) is let go while paused and
    // fetched anew on resume: a server drops a listener who stops reading.
    void setPaused(bool paused);

    // Turns what GStreamer reported into a Ukrainian text; public for tests.
    struct Failure {
        QString domain;       // "resource", "stream", "core", …
        int code = 0;         // GStreamer's error code within the domain
        int httpStatus = -1;  // from the http-headers message; -1: none came
        QString missing;      // caps a missing plug-in would have handled
    };
    static QString describe(const Failure &failure);

signals:
    // Audio flows into the channel (true) or has stopped for a moment (false).
    void flowing(bool flowing);
    void titleFound(const QString &title);
    void failed(const QString &reason);
    void ended();

private:
    struct Pipeline;
    void build();
    void teardown();
    void onHeaders(int status, bool sized, bool station);
    void onMissing(const QString &caps);
    void onError(const QString &domain, int code);
    void onTags(const QString &title, const QString &artist);
    void onEnd();
    void check();
    // This connection is over: a live stream that played is fetched again
    // while tries are left; anything else fails with `reason`.
    void lost(const QString &reason);
    void reconnect();
    void fail(const QString &reason);

    QUrl m_url;
    QString m_channel;
    RadioLimits m_limits;
    std::unique_ptr<Pipeline> m_pipeline;
    Failure m_facts;
    bool m_sized = false;
    bool m_station = false; // an endless radio station (ICY headers)
    bool m_paused = false;
    bool m_done = false;
    bool m_flowing = false;
    bool m_everFlowed = false; // on this connection
    int m_tries = 0;           // reconnects since the stream last played steadily
    QElapsedTimer m_since;     // since this connection started, or the last resume
    QString m_title;
    QString m_artist;
    QString m_lastTitle;
    QTimer m_watch;
    QTimer m_retry;
};

} // namespace devserver
