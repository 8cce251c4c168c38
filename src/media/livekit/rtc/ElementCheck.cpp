/*
 * Checks by factory name whether the GStreamer elements for a call are installed, and turns any
 * gaps into one error that lists them all. The check only looks factories up, so no element is
 * created.
 */
#include "rtc/ElementCheck.h"

#include "rtc/GstUtil.h"

#include "api/Failures.h"

namespace media::lk {

QStringList voiceElements()
{
    return {
        // the connection: ICE, DTLS-SRTP, data channels, RTP
        "webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc", "dtlssrtpdec", "srtpenc", "srtpdec", "sctpenc", "sctpdec",
        "rtpbin", "rtpopuspay", "rtpopusdepay", "rtphdrextclientaudiolevel",
        // sound in and out
        "opusenc", "opusdec", "audiobuffersplit", "webrtcdsp", "webrtcechoprobe", "level", "volume", "appsrc", "appsink", "audioconvert",
        "audioresample", "autoaudiosrc", "autoaudiosink", "queue", "capsfilter", "fakesink",
    };
}

QStringList missingElements(const QStringList &names)
{
    // The lookup below needs an initialised GStreamer, so this comes first.
    if (!initGStreamer())
        return names;
    QStringList missing;
    for (const QString &name : names) {
        // A found factory comes with a reference of its own, which has to be released.
        GstElementFactory *factory = gst_element_factory_find(name.toUtf8().constData());
        if (factory)
            gst_object_unref(factory);
        else
            missing.append(name);
    }
    return missing;
}

void requireElements(const QStringList &names)
{
    const QStringList missing = missingElements(names);
    if (missing.isEmpty())
        return;
    // Names keep the order of the request: without opusenc and level the text shows "(opusenc,
    // level)".
    throw StateError(QStringLiteral("Голосовий зв’язок недоступний: бракує компонентів GStreamer (%1). "
                                    "Перевстанови програму або додай ці модулі GStreamer.")
                         .arg(missing.join(QStringLiteral(", "))));
}

} // namespace media::lk
