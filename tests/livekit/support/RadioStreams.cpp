/*
 * Makes tone fixtures in a temporary folder with GStreamer pipelines and serves that folder
 * through a Python child process. The tone encoders only build a pipeline description; one shared
 * routine runs it to its end. The server must be started before the base address is usable or its
 * request counts can be asked for, because both rest on the port it prints.
 */
#include "RadioStreams.h"

#include <gst/gst.h>

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <stdexcept>

namespace rig {

RadioStreams::RadioStreams()
{
    // Initialising GStreamer again does no harm, so each object can do it without asking whether
    // another already has.
    gst_init(nullptr, nullptr);
    if (!m_files.isValid())
        throw std::runtime_error("no temporary folder for the radio fixtures");
}

RadioStreams::~RadioStreams()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.closeWriteChannel(); // the server's signal to stop
    if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

// Blocks until the pipeline reports end of stream or an error, for at most 60 seconds.
void RadioStreams::encode(const QString &name, const QString &description)
{
    const QString launch = description.arg(m_files.filePath(name));
    GError *parseError = nullptr;
    GstElement *pipeline = gst_parse_launch(launch.toUtf8().constData(), &parseError);
    if (!pipeline) {
        const std::string reason = parseError ? parseError->message : "parse failed";
        g_clear_error(&parseError);
        throw std::runtime_error("cannot encode " + name.toStdString() + ": " + reason);
    }
    // The parser can return a pipeline together with an error. Such a pipeline is run all the
    // same, and the message awaited below decides whether it worked.
    g_clear_error(&parseError);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *done = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                  GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // No message at all means the 60 seconds ran out, which counts as failure just like an error
    // message.
    const bool ok = done && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS;
    if (done)
        gst_message_unref(done);
    gst_object_unref(bus);
    // An element has to be in the NULL state before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!ok)
        throw std::runtime_error("encoding did not finish: " + launch.toStdString());
}

// The length is set in buffers: 4410 samples at 44100 Hz last a tenth of a second, so a 3 second
// tone is 30 buffers.
void RadioStreams::encodeMp3Tone(const QString &name, int hz, int seconds)
{
    encode(name, QStringLiteral("audiotestsrc freq=") + QString::number(hz)
                     + QStringLiteral(" samplesperbuffer=4410 num-buffers=") + QString::number(seconds * 10)
                     + QStringLiteral(" ! audio/x-raw,rate=44100,channels=2 ! audioconvert "
                                      "! lamemp3enc target=bitrate bitrate=128 cbr=true ! filesink location=%1"));
}

void RadioStreams::encodeHlsTone(const QString &name, int hz, int seconds)
{
    // For "tone.m3u8" the segments become "tone-%d.ts" beside the playlist. QString::arg replaces
    // only numbered places, so the %d passes through encode() untouched for hlssink2 to fill in.
    const QString segments = m_files.filePath(QFileInfo(name).completeBaseName() + QStringLiteral("-%d.ts"));
    encode(name, QStringLiteral("audiotestsrc freq=") + QString::number(hz)
                     + QStringLiteral(" samplesperbuffer=4410 num-buffers=") + QString::number(seconds * 10)
                     + QStringLiteral(" ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! lamemp3enc ! mpegaudioparse "
                                      "! hlssink2 target-duration=2 playlist-length=0 max-files=0 playlist-location=%1 location=")
                     + segments);
}

void RadioStreams::writeFile(const QString &name, const QByteArray &contents)
{
    QFile file(m_files.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        throw std::runtime_error("cannot write the fixture " + name.toStdString());
}

void RadioStreams::start()
{
    m_server.start("python3", {QStringLiteral(QUILLMERE_RADIO_STREAMS), m_files.path()});
    if (!m_server.waitForStarted())
        throw std::runtime_error("python3 for radio_streams.py did not start");
    // Waiting this way keeps Qt's events running until a whole line is there, so readLine() below
    // does not get half of one.
    if (!QTest::qWaitFor([this] { return m_server.canReadLine(); }, 20000))
        throw std::runtime_error("radio_streams.py did not say its port");
    const QByteArray line = m_server.readLine().trimmed();
    if (!line.startsWith("PORT "))
        throw std::runtime_error("radio_streams.py said: " + line.toStdString());
    // "PORT 41234" gives "41234" from position 5 on.
    m_base = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(line.mid(5));
}

int RadioStreams::hits(const QString &key)
{
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(m_base + QStringLiteral("/hits/") + key))));
    // The reply only makes progress while events are processed, which this wait does.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        throw std::runtime_error("radio_streams.py did not answer /hits");
    bool ok = false;
    const int count = reply->readAll().trimmed().toInt(&ok);
    // The number check also catches an empty body, which does not convert.
    if (!ok || reply->error() != QNetworkReply::NoError)
        throw std::runtime_error("radio_streams.py answered /hits badly");
    return count;
}

} // namespace rig
