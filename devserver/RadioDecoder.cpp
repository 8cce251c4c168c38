/*
 * Plays one audio URL into a named in-process GStreamer channel, from which radioChannelSource
 * lets another pipeline read. Each connection is a new pipeline made by build() and ended by
 * teardown(). GStreamer's threads only stamp the time of the last buffer and pass plain values to
 * the UI thread, where the on...() methods and the check() timer decide what happened. Trouble
 * goes through lost(), which either schedules reconnect() or calls fail(); after fail() or a real
 * end, m_done makes the other callbacks return early until start() is called again.
 */
#include "RadioDecoder.h"

#include "rtc/GstUtil.h"

#include <QPointer>

#include <atomic>

using media::lk::onUiThread;
using media::lk::qstr;

namespace devserver {

namespace {

// A change in the sound is noticed up to this much late, because check() polls rather than being
// told of each buffer.
constexpr int kWatchMs = 200;
constexpr auto kUserAgent = "QuillmereDevServer/1";

void setCaps(GstElement *capsfilter, const char *caps)
{
    GstCaps *parsed = gst_caps_from_string(caps);
    // The property takes its own reference to the caps, so ours is released right after.
    g_object_set(capsfilter, "caps", parsed, nullptr);
    gst_caps_unref(parsed);
}

// Which source element is created depends on the URL's scheme, and g_object_set warns about a
// property the element lacks, so callers ask here first.
bool hasProperty(gpointer object, const char *name)
{
    return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

// The radio plays a stream from its start to its end and never seeks, so an
// HTTP source says it cannot: Ogg otherwise seeks to the end of a sized file
// for its length, and a server that ignores Range (Python's http.server)
// answers that with the whole file, which souphttpsrc 1.22 takes as an error.
void playFrontToBack(GstElement *source)
{
    GstPad *pad = gst_element_get_static_pad(source, "src");
    if (!pad)
        return;
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_QUERY_UPSTREAM,
        [](GstPad *, GstPadProbeInfo *info, gpointer) -> GstPadProbeReturn {
            GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
            // Other upstream queries, such as duration, go on to the source untouched.
            if (GST_QUERY_TYPE(query) != GST_QUERY_SEEKING)
                return GST_PAD_PROBE_OK;
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
            // Keeps the format that was asked about and answers "not seekable"; -1 is an unknown
            // end. HANDLED then returns this answer to the asker without the source ever seeing
            // the query.
            gst_query_set_seeking(query, format, FALSE, 0, -1);
            return GST_PAD_PROBE_HANDLED;
        },
        nullptr, nullptr);
    // This drops only our reference; the element still owns the pad, and the probe stays on it.
    gst_object_unref(pad);
}

QString tagText(const GstTagList *tags, const char *tag)
{
    gchar *value = nullptr;
    // The getter hands out a newly allocated copy, which is why it is freed below. A missing tag
    // gives an empty string.
    if (!gst_tag_list_get_string(tags, tag, &value))
        return {};
    const QString text = qstr(value).trimmed();
    g_free(value);
    return text;
}

} // namespace

// Makes the reading end of a channel as a bin with one "src" pad, or returns null when GStreamer
// or an element is not available. The bin comes back with a floating reference, which the pipeline
// it is added to takes over.
GstElement *radioChannelSource(const QString &channel)
{
    if (!media::lk::initGStreamer())
        return nullptr;
    GstElement *source = media::lk::makeElement("interaudiosrc");
    GstElement *caps = media::lk::makeElement("capsfilter");
    if (!source || !caps) {
        // A new element has only a floating reference; sinking it first turns it into an ordinary
        // one that unref can release.
        if (source)
            gst_object_unref(gst_object_ref_sink(source));
        if (caps)
            gst_object_unref(gst_object_ref_sink(caps));
        return nullptr;
    }
    g_object_set(source, "channel", channel.toUtf8().constData(), nullptr);
    // RadioDecoder::build puts the same caps in front of its sink, so both ends of the channel
    // agree on the sample format.
    setCaps(caps, kRadioChannelCaps);
    GstElement *bin = gst_bin_new(nullptr);
    gst_bin_add_many(GST_BIN(bin), source, caps, nullptr);
    gst_element_link(source, caps);
    // The capsfilter sits inside the bin, so its pad has to be ghosted for elements outside to
    // link to it.
    GstPad *pad = gst_element_get_static_pad(caps, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
    gst_object_unref(pad);
    return bin;
}

// What belongs to a single connection. The elements are owned by `pipeline` once added to it, so
// `convert` is a borrowed pointer.
struct RadioDecoder::Pipeline {
    GstElement *pipeline = nullptr;
    GstElement *convert = nullptr;
    // Written on a streaming thread and read by check() on the UI thread, hence atomic. 0 means no
    // buffer has arrived yet.
    std::atomic<qint64> lastBufferUs{0}; // g_get_monotonic_time of the last decoded buffer
    // Tells this pipeline's messages from those of an earlier one that are still on their way to
    // the UI thread.
    quint64 generation = 0;
};

RadioDecoder::RadioDecoder(QUrl url, QString channel, RadioLimits limits, QObject *parent)
    : QObject(parent), m_url(std::move(url)), m_channel(std::move(channel)), m_limits(limits)
{
    m_watch.setInterval(kWatchMs);
    connect(&m_watch, &QTimer::timeout, this, &RadioDecoder::check);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &RadioDecoder::reconnect);
}

RadioDecoder::~RadioDecoder()
{
    // The streaming threads must have stopped before the Pipeline their probe writes to is
    // destroyed.
    teardown();
}

void RadioDecoder::start()
{
    m_done = false;
    m_tries = 0;
    m_since.start();
    build();
    // build() can fail at once, and fail() has then already stopped the timer; starting it
    // regardless would leave it running for a finished decoder.
    if (!m_done)
        m_watch.start();
}

void RadioDecoder::build()
{
    static std::atomic<quint64> generations{0};
    // Forgets what the previous connection reported, so that an error is described only by facts
    // from its own connection. m_everFlowed is per connection too, which is why lost() also looks
    // at m_tries.
    m_facts = Failure();
    m_everFlowed = false;
    if (!media::lk::initGStreamer()) {
        fail(QStringLiteral("Не вдалося запустити GStreamer."));
        return;
    }
    auto p = std::make_unique<Pipeline>();
    p->generation = ++generations;
    GstElement *decode = media::lk::makeElement("uridecodebin");
    p->convert = media::lk::makeElement("audioconvert");
    GstElement *resample = media::lk::makeElement("audioresample");
    GstElement *caps = media::lk::makeElement("capsfilter");
    GstElement *sink = media::lk::makeElement("interaudiosink");
    if (!decode || !p->convert || !resample || !caps || !sink) {
        // Nothing is in a pipeline yet, so each element that was created has to be released by
        // itself.
        for (GstElement *e : {decode, p->convert, resample, caps, sink}) {
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        }
        fail(QStringLiteral("На сервері бракує компонентів GStreamer для відтворення радіо."));
        return;
    }
    p->pipeline = gst_pipeline_new(nullptr);
    // Audio only: a video stream then fails cleanly instead of stalling
    // on an unlinked pad, and is never decoded.
    GstCaps *audio = gst_caps_from_string("audio/x-raw");
    g_object_set(decode, "uri", m_url.toString(QUrl::FullyEncoded).toUtf8().constData(), "caps", audio,
                 "expose-all-streams", FALSE, nullptr);
    gst_caps_unref(audio);
    setCaps(caps, kRadioChannelCaps);
    g_object_set(sink, "channel", m_channel.toUtf8().constData(), nullptr);
    gst_bin_add_many(GST_BIN(p->pipeline), decode, p->convert, resample, caps, sink, nullptr);
    // The decoder is not linked here: its pads appear only once it has recognised the stream, and
    // "pad-added" links them then.
    gst_element_link_many(p->convert, resample, caps, sink, nullptr);

    g_signal_connect(decode, "source-setup", G_CALLBACK(+[](GstElement *, GstElement *source, gpointer) {
                         // ICY titles come only when asked for (the default, kept);
                         // a stalled server is given up on sooner than libsoup would.
                         if (hasProperty(source, "iradio-mode"))
                             g_object_set(source, "iradio-mode", TRUE, nullptr);
                         if (hasProperty(source, "timeout"))
                             g_object_set(source, "timeout", guint(8), nullptr);
                         if (hasProperty(source, "user-agent"))
                             g_object_set(source, "user-agent", kUserAgent, nullptr);
                         // This property serves as the sign of an HTTP source; a source without it
                         // keeps its normal seeking.
                         if (hasProperty(source, "iradio-mode"))
                             playFrontToBack(source);
                     }),
                     nullptr);
    // Chained Ogg (radio) brings a new pad at every track: each replaces the last.
    g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer data) {
                         GstElement *convert = static_cast<GstElement *>(data);
                         GstPad *sinkPad = gst_element_get_static_pad(convert, "sink");
                         // A sink pad takes one peer at a time, so the old track's pad has to be
                         // unlinked before the new one can be linked. gst_pad_get_peer returns a
                         // reference, released here.
                         if (GstPad *old = gst_pad_get_peer(sinkPad)) {
                             gst_pad_unlink(old, sinkPad);
                             gst_object_unref(old);
                         }
                         gst_pad_link(pad, sinkPad);
                         gst_object_unref(sinkPad);
                     }),
                     p->convert);

    // When audio last reached the channel: "playing", rebuffering and stalls.
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    // The probe keeps a raw pointer to the Pipeline. Moving the unique_ptr into m_pipeline below
    // does not move the object, and teardown() stops the streaming threads before freeing it.
    gst_pad_add_probe(
        sinkPad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer data) -> GstPadProbeReturn {
            static_cast<Pipeline *>(data)->lastBufferUs.store(g_get_monotonic_time());
            return GST_PAD_PROBE_OK;
        },
        p.get(), nullptr);
    gst_object_unref(sinkPad);

    // Messages arrive on GStreamer's threads; only plain values cross over.
    struct Guard {
        // Handed to the bus with a deleter, so it lives as long as the handler does. The QPointer
        // turns null when the decoder is destroyed.
        QPointer<RadioDecoder> decoder;
        quint64 generation;
    };
    GstBus *bus = gst_element_get_bus(p->pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer data) -> GstBusSyncReply {
            const Guard guard = *static_cast<Guard *>(data);
            // Runs `f` on the UI thread, but only if the pipeline that sent the message is still
            // the current one. For example, a late error from generation 3 is dropped once a
            // reconnect has made generation 4, and so is one that arrives between teardown() and
            // the next build().
            auto later = [&guard](auto f) {
                onUiThread(guard.decoder, [d = guard.decoder, g = guard.generation, f]() mutable {
                    if (d->m_pipeline && d->m_pipeline->generation == g)
                        f(d.data());
                });
            };
            const GstStructure *s = gst_message_get_structure(message);
            switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_ELEMENT:
                // The HTTP source posts the status and headers of an answer as an element message.
                // Only three facts are taken from it: the status, whether a length was given, and
                // whether it looks like a station. Header names are compared without regard to
                // case.
                if (s && gst_structure_has_name(s, "http-headers")) {
                    guint status = 0;
                    gst_structure_get_uint(s, "http-status-code", &status);
                    bool sized = false;
                    bool station = false;
                    const GValue *headers = gst_structure_get_value(s, "response-headers");
                    if (headers && G_VALUE_HOLDS(headers, GST_TYPE_STRUCTURE)) {
                        const GstStructure *h = gst_value_get_structure(headers);
                        for (int i = 0; i < gst_structure_n_fields(h); ++i) {
                            const char *name = gst_structure_nth_field_name(h, i);
                            sized = sized || g_ascii_strcasecmp(name, "Content-Length") == 0;
                            // Shoutcast and Icecast name their stations in icy-*/ice-* headers.
                            station = station || g_ascii_strncasecmp(name, "icy-", 4) == 0
                                || g_ascii_strncasecmp(name, "ice-", 4) == 0;
                        }
                    }
                    later([status, sized, station](RadioDecoder *d) { d->onHeaders(int(status), sized, station); });
                } else if (s && gst_structure_has_name(s, "missing-plugin")) {
                    QString caps;
                    const GValue *detail = gst_structure_get_value(s, "detail");
                    // The detail is caps when a decoder is missing but can be of another type;
                    // then the text stays empty and onMissing() changes nothing.
                    if (detail && G_VALUE_HOLDS(detail, GST_TYPE_CAPS)) {
                        gchar *text = gst_caps_to_string(gst_value_get_caps(detail));
                        caps = qstr(text);
                        g_free(text);
                    }
                    later([caps](RadioDecoder *d) { d->onMissing(caps); });
                }
                break;
            case GST_MESSAGE_ERROR: {
                GError *error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                // The domain is copied as text before the error is freed, and describe() compares
                // it by name.
                const QString domain = error ? qstr(g_quark_to_string(error->domain)) : QString();
                const int code = error ? error->code : 0;
                g_clear_error(&error);
                later([domain, code](RadioDecoder *d) { d->onError(domain, code); });
                break;
            }
            case GST_MESSAGE_TAG: {
                GstTagList *tags = nullptr;
                gst_message_parse_tag(message, &tags);
                const QString title = tagText(tags, GST_TAG_TITLE);
                const QString artist = tagText(tags, GST_TAG_ARTIST);
                gst_tag_list_unref(tags);
                if (!title.isEmpty() || !artist.isEmpty())
                    later([title, artist](RadioDecoder *d) { d->onTags(title, artist); });
                break;
            }
            case GST_MESSAGE_EOS:
                later([](RadioDecoder *d) { d->onEnd(); });
                break;
            default:
                break;
            }
            // DROP means the handler has consumed the message, so it must release it. Nothing is
            // queued on the bus, and nobody has to poll it.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        new Guard{this, p->generation}, [](gpointer data) { delete static_cast<Guard *>(data); });
    gst_object_unref(bus);

    // Stored before the state change, because messages caused by starting up are matched against
    // m_pipeline and would otherwise be dropped.
    m_pipeline = std::move(p);
    if (gst_element_set_state(m_pipeline->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        fail(QStringLiteral("Не вдалося відкрити потік."));
}

// Ends the current connection; without one it does nothing, so it can be called repeatedly.
// Messages already bound for the UI thread find no matching pipeline and are ignored.
void RadioDecoder::teardown()
{
    if (!m_pipeline)
        return;
    // Going to NULL comes first: it stops the streaming threads, after which no probe can touch
    // the Pipeline. Removing the handler then frees its Guard.
    gst_element_set_state(m_pipeline->pipeline, GST_STATE_NULL);
    GstBus *bus = gst_element_get_bus(m_pipeline->pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_bus_set_flushing(bus, TRUE);
    gst_object_unref(bus);
    gst_object_unref(m_pipeline->pipeline);
    m_pipeline.reset();
}

void RadioDecoder::setPaused(bool paused)
{
    if (m_done || paused == m_paused)
        return;
    m_paused = paused;
    if (paused) {
        m_watch.stop();
        m_retry.stop();
        // A file with a known length keeps its pipeline and goes on from where it stopped. A
        // stream without one is disconnected, and resuming connects again, so a live station is
        // heard as it is now and not from old buffers.
        if (m_sized && m_pipeline)
            gst_element_set_state(m_pipeline->pipeline, GST_STATE_PAUSED);
        else
            teardown();
        return;
    }
    // Restarts the time that check() measures against, so the pause itself does not count towards
    // the start or stall limit.
    m_since.start();
    if (m_pipeline) {
        gst_element_set_state(m_pipeline->pipeline, GST_STATE_PLAYING);
        m_pipeline->lastBufferUs.store(g_get_monotonic_time());
    } else {
        // A fresh connection the user asked for: it gets all its tries.
        m_flowing = false;
        m_tries = 0;
        build();
    }
    if (!m_done)
        m_watch.start();
}

void RadioDecoder::onHeaders(int status, bool sized, bool station)
{
    m_facts.httpStatus = status;
    // Only a successful answer describes the stream. After a 302 followed by a 200 with
    // Content-Length, the flags come from the 200: sized is true and station is false, even if
    // icy-* headers were sent, since a length marks a file.
    if (status >= 200 && status < 300) {
        m_sized = sized;
        m_station = station && !sized;
    }
}

void RadioDecoder::onMissing(const QString &caps)
{
    // Keeps the first report, which is the one describe() will explain.
    if (m_facts.missing.isEmpty())
        m_facts.missing = caps;
}

void RadioDecoder::onError(const QString &domain, int code)
{
    // The first error names the cause; the rest follow from it.
    if (m_done)
        return;
    m_facts.domain = domain;
    m_facts.code = code;
    // The description reaches the user only if lost() does not retry; a stream that runs out of
    // retries reports their number instead.
    lost(describe(m_facts));
}

void RadioDecoder::onTags(const QString &title, const QString &artist)
{
    // A message carries some tags, not all: keep each one.
    if (!title.isEmpty())
        m_title = title;
    if (!artist.isEmpty())
        m_artist = artist;
    // An artist alone is not shown. If artist "A" comes first and title "B" in a later message,
    // nothing is emitted for the first and "A – B" for the second.
    if (m_title.isEmpty())
        return;
    const QString shown = m_artist.isEmpty() ? m_title : m_artist + QStringLiteral(" – ") + m_title;
    // Streams may repeat their tags; an unchanged title is not announced again.
    if (shown != m_lastTitle) {
        m_lastTitle = shown;
        emit titleFound(shown);
    }
}

void RadioDecoder::onEnd()
{
    if (m_done)
        return;
    // A station's stream has no end of its own: one that closes after it
    // played was cut off (a restart, a dropped relay), and is fetched again.
    // Other streams without a length may be finite, so their end is an end.
    if (m_station && m_everFlowed) {
        lost(QStringLiteral("Потік перервався."));
        return;
    }
    // Set before the signal, so that a slot calling setPaused() finds the decoder finished and
    // changes nothing.
    m_done = true;
    m_watch.stop();
    teardown();
    emit ended();
}

// Judges the stream by the age of its last buffer: reports changes between sounding and silent,
// then applies the start and stall limits.
void RadioDecoder::check()
{
    if (m_done || m_paused || !m_pipeline)
        return;
    // Read before the clock, so that a buffer arriving between the two lines cannot make now -
    // last negative.
    const qint64 last = m_pipeline->lastBufferUs.load();
    const qint64 now = g_get_monotonic_time();
    // Silence after a resume counts from the resume, not from before the pause.
    const qint64 quietMs = last == 0 ? m_since.elapsed() : qMin((now - last) / 1000, m_since.elapsed());
    // Silence is measured in milliseconds from microsecond stamps: a buffer 2500000 us old gives
    // 2500, but only 400 if the connection or resume was 400 ms ago.
    const bool nowFlowing = last != 0 && quietMs < kRebufferMs;
    if (nowFlowing != m_flowing) {
        m_flowing = nowFlowing;
        m_everFlowed = m_everFlowed || nowFlowing;
        emit flowing(nowFlowing);
        // A slot may have ended the decoder during the signal; the limits below must not act on it
        // then.
        if (m_done)
            return;
    }
    // A connection that never sounded is held to startMs, one that has to stallMs. The message
    // rounds up to whole seconds: 20000 ms gives 20 and 1500 ms gives 2. The last case gives a
    // stream its full number of tries back once it sounds and its connection, timed from
    // connecting and not from the first sound, is older than kSteadyMs.
    if (!m_everFlowed && m_since.elapsed() > m_limits.startMs)
        lost(QStringLiteral("Потік не почав грати за %1 с.").arg((m_limits.startMs + 999) / 1000));
    else if (m_everFlowed && quietMs > m_limits.stallMs)
        lost(QStringLiteral("Потік перервався."));
    else if (m_tries > 0 && m_flowing && m_since.elapsed() > kSteadyMs)
        m_tries = 0;
}

// Decides between another connection and giving up, for errors, stalls, failed starts and stations
// that close.
void RadioDecoder::lost(const QString &reason)
{
    if (m_done)
        return;
    // A file is not fetched again: it would start over from its beginning
    // (souphttpsrc resumes a dropped file itself, with Range).
    const bool interrupted = !m_sized && (m_everFlowed || m_tries > 0);
    // A stream that never played fails at the first error. During a reconnect m_everFlowed is
    // false again, so m_tries > 0 is what keeps a failed attempt on the retry path.
    if (!interrupted) {
        fail(reason);
        return;
    }
    // With the default of 3 tries, the fourth loss in a row ends here and the message says 3.
    if (m_tries >= m_limits.reconnectTries) {
        fail(QStringLiteral("Потік перервався і не відновився (повторних під’єднань: %1).").arg(m_tries));
        return;
    }
    // souphttpsrc cannot pick a live stream up where it stopped (its Range
    // retry meets a 200 and fails): a new connection, after a while.
    m_watch.stop();
    teardown();
    // The watch is stopped, so check() will not report this silence; it has to be announced here,
    // and only if sound was last reported.
    if (m_flowing) {
        m_flowing = false;
        emit flowing(false);
        if (m_done)
            return;
    }
    // Each wait is twice the one before: 1000, 2000 and 4000 ms with the default limits. The shift
    // is capped at 16.
    m_retry.start(m_limits.reconnectDelayMs << qMin(m_tries, 16));
    ++m_tries;
}

void RadioDecoder::reconnect()
{
    // If a slot pauses the decoder during flowing(false), lost() still starts the timer
    // afterwards, so it can fire while paused. Resuming makes the connection instead.
    if (m_done || m_paused)
        return;
    // Each attempt gets the whole startMs to produce its first sound.
    m_since.start();
    build();
    if (!m_done)
        m_watch.start();
}

void RadioDecoder::fail(const QString &reason)
{
    // The first reason wins; later failures of the same run are not reported.
    if (m_done)
        return;
    m_done = true;
    m_watch.stop();
    m_retry.stop();
    // Not from inside GStreamer's own call chain: we are on the UI thread.
    teardown();
    // Emitted last, when the timers are stopped and the pipeline is gone, so a slot sees a decoder
    // at rest.
    emit failed(reason);
}

// Picks the message for a failure, from the most specific evidence to the least; the order of the
// tests matters because several can hold at once.
QString RadioDecoder::describe(const Failure &f)
{
    const int status = f.httpStatus;
    if (f.domain == u"gst-resource-error-quark") {
        // The source can report this without a status having been seen; the usual code for the
        // case is shown then.
        if (f.code == GST_RESOURCE_ERROR_NOT_FOUND)
            return QStringLiteral("Потік не знайдено (HTTP %1).").arg(status > 0 ? status : 404);
        if (f.code == GST_RESOURCE_ERROR_NOT_AUTHORIZED)
            return QStringLiteral("Доступ до потоку заборонено (HTTP %1).").arg(status > 0 ? status : 403);
        if (status >= 300)
            return QStringLiteral("Сервер потоку відповів HTTP %1.").arg(status);
        if (f.code == GST_RESOURCE_ERROR_SEEK || f.code == GST_RESOURCE_ERROR_READ)
            return QStringLiteral("Потік перервався.");
    }
    // Without any HTTP answer there is no content to judge, so this comes before the tests on
    // format.
    if (status == 0 || (status < 0 && f.domain == u"gst-stream-error-quark" && f.code == GST_STREAM_ERROR_FAILED))
        return QStringLiteral("Не вдалося з’єднатися із сервером потоку.");
    // Comes before the look at the content: an error page is often HTML, and its status says more
    // than "a web page".
    if (status >= 300)
        return QStringLiteral("Сервер потоку відповів HTTP %1.").arg(status);
    // Caps text begins with the media type and may go on with fields, so only its beginning is
    // compared.
    if (f.missing.startsWith(u"text/html"))
        return QStringLiteral("За посиланням вебсторінка, а не аудіопотік.");
    if (f.missing.startsWith(u"text/uri-list") || f.missing.startsWith(u"audio/x-scpls")
        || f.missing.startsWith(u"audio/x-mpegurl"))
        return QStringLiteral("За посиланням список відтворення, а не аудіопотік. Дай пряме посилання на потік.");
    // Any other type a decoder was missing for, once web pages and playlists have been told apart.
    if (!f.missing.isEmpty())
        return QStringLiteral("Формат цього потоку не підтримується.");
    // No missing type was named, yet nothing matched the audio-only caps that build() sets.
    if (f.domain == u"gst-core-error-quark" && f.code == GST_CORE_ERROR_MISSING_PLUGIN)
        return QStringLiteral("У потоці немає звуку.");
    if (f.domain == u"gst-stream-error-quark"
        && (f.code == GST_STREAM_ERROR_TYPE_NOT_FOUND || f.code == GST_STREAM_ERROR_WRONG_TYPE))
        return QStringLiteral("За посиланням не аудіопотік.");
    if (f.domain == u"gst-stream-error-quark" && f.code == GST_STREAM_ERROR_DECODE)
        return QStringLiteral("Потік пошкоджений: його не вдалося декодувати.");
    // Whatever is left, such as a resource error of another kind after a 200.
    return QStringLiteral("Не вдалося відтворити потік.");
}

} // namespace devserver
