#pragma once

// Radio streams for the radio tests: tone fixtures encoded with GStreamer
// into a folder of their own, served over plain HTTP by radio_streams.py.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace rig {

class RadioStreams {
public:
    RadioStreams();
    ~RadioStreams();

    // Runs a gst-launch description until it ends; "%1" in it stands for the
    // path of the fixture `name`. Throws std::runtime_error if it fails.
    void encode(const QString &name, const QString &description);
    // A tone of `seconds` as CBR MP3, without tags: loops cleanly as live radio.
    void encodeMp3Tone(const QString &name, int hz, int seconds);
    // A tone as an HLS playlist `name` (MP3 in MPEG-TS, 2 s segments, the
    // whole list at once, as video on demand).
    void encodeHlsTone(const QString &name, int hz, int seconds);
    void writeFile(const QString &name, const QByteArray &contents);
    // Starts serving the folder; throws std::runtime_error if it cannot.
    void start();
    QString base() const { return m_base; } // http://127.0.0.1:<port>
    // How many requests the stalling path has had with this key.
    int hits(const QString &key);

private:
    QTemporaryDir m_files;
    QProcess m_server;
    QString m_base;
};

} // namespace rig
