/*
 * Checks how AudioPreferences reads JSON, which values it refuses and with what text, and how it
 * writes itself back. The validation rows pass through read, which turns a FormatError into plain
 * text so that accepted and refused input can be compared in the same way. The other tests call
 * fromJson directly and compare whole records, with getters added where equality alone would hide
 * a detail. The stored form is compared byte by byte and then parsed again, so both the text and
 * its meaning are held fixed.
 */
#include "api/Failures.h"
#include "call/AudioPreferences.h"

#include <QJsonDocument>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// What fromJson makes of an object: the record, or the failure's text.
struct Reading {
    // Empty when the object was refused; error then carries the text.
    std::optional<AudioPreferences> record;
    QString error;
};

Reading read(const QJsonObject &json)
{
    // Just FormatError is turned into a result. Another exception type leaves this function, so it
    // can't pass for a validation message.
    try {
        return {AudioPreferences::fromJson(json), {}};
    } catch (const FormatError &e) {
        return {std::nullopt, e.message()};
    }
}

QJsonObject parse(const QByteArray &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    // A row's text must be a JSON object. For a list or broken text, object() would give an empty
    // object, and the row would quietly test absent keys instead.
    Q_ASSERT(doc.isObject());
    return doc.object();
}

// The key order and the form 1.0 for whole volumes belong to the expectation, because toJsonText
// is compared with these bytes exactly.
const QByteArray kDefaultText = "{\"input_device\":null,\"output_device\":null,\"microphone_volume\":1.0,"
                                "\"output_volume\":1.0,\"noise_suppression\":true,\"echo_cancellation\":true,"
                                "\"auto_gain_control\":true}";

} // namespace

class TestAudioPreferences : public QObject {
    Q_OBJECT

private slots:
    void validation_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<QString>("error"); // empty: accepted

        const QString device = QStringLiteral("Invalid audio device");
        const QString volume = QStringLiteral("Invalid audio volume");
        const QString flag = QStringLiteral("Invalid audio processing flag");
        // 512 characters outside the BMP are 1024 UTF-16 code units.
        const QString wide = QString::fromUtf8("🎧").repeated(512);

        QTest::newRow("empty object") << QJsonObject{} << QString();
        QTest::newRow("other keys ignored") << parse("{\"theme\":\"dark\",\"input_device\":\"mic\"}") << QString();
        QTest::newRow("volume 0") << QJsonObject{{"microphone_volume", 0}} << QString();
        QTest::newRow("volume 1") << QJsonObject{{"output_volume", 1}} << QString();
        // Together with the 0 and 1 rows this fixes a closed range: both ends are accepted, and a
        // hundredth outside either end is refused.
        QTest::newRow("volume -0.01") << QJsonObject{{"microphone_volume", -0.01}} << volume;
        QTest::newRow("volume 1.01") << QJsonObject{{"output_volume", 1.01}} << volume;
        QTest::newRow("volume as text") << QJsonObject{{"microphone_volume", "0.5"}} << volume;
        // JSON text can't spell NaN or infinity, so these two rows put the double straight into
        // the object instead of going through parse.
        QTest::newRow("volume NaN") << QJsonObject{{"microphone_volume", std::nan("")}} << volume;
        QTest::newRow("volume infinite")
            << QJsonObject{{"output_volume", std::numeric_limits<double>::infinity()}} << volume;
        QTest::newRow("volume null") << parse("{\"microphone_volume\":null}") << QString();
        QTest::newRow("device 1024 units") << QJsonObject{{"input_device", QString(1024, 'x')}} << QString();
        QTest::newRow("device 1025 units") << QJsonObject{{"input_device", QString(1025, 'x')}} << device;
        QTest::newRow("device of 1024 units in 512 characters") << QJsonObject{{"output_device", wide}} << QString();
        // Shows that the limit counts UTF-16 units: 513 characters take 513 × 2 = 1026 units, over
        // 1024, although a count of characters would be far below it.
        QTest::newRow("device of 1026 units in 513 characters")
            << QJsonObject{{"output_device", wide + QString::fromUtf8("🎧")}} << device;
        // An empty id is a legal value and differs from null, which means no device was chosen.
        QTest::newRow("device empty") << QJsonObject{{"input_device", ""}} << QString();
        QTest::newRow("device number") << QJsonObject{{"input_device", 7}} << device;
        QTest::newRow("device object") << QJsonObject{{"output_device", QJsonObject{}}} << device;
        QTest::newRow("switch as text") << QJsonObject{{"noise_suppression", "true"}} << flag;
        // Numbers are not converted to switches, so 1 is refused rather than read as true.
        QTest::newRow("switch as number") << QJsonObject{{"auto_gain_control", 1}} << flag;
        QTest::newRow("switch null") << parse("{\"noise_suppression\":null}") << QString();
        // The first member in key order decides, whatever the text's order.
        QTest::newRow("device before volume")
            << parse("{\"microphone_volume\":\"x\",\"output_device\":5}") << device;
        // Both members are bad, and the volume's text is expected although the switch comes first
        // in the source.
        QTest::newRow("volume before switch")
            << parse("{\"auto_gain_control\":\"no\",\"output_volume\":2}") << volume;
        QTest::newRow("input before output device")
            << QJsonObject{{"input_device", 1}, {"output_device", 2}} << device;
    }

    void validation()
    {
        QFETCH(QJsonObject, json);
        QFETCH(QString, error);
        const Reading result = read(json);
        QCOMPARE(result.error, error);
    }

    void absentAndNullReadAsDefaults()
    {
        QCOMPARE(AudioPreferences::fromJson({}), AudioPreferences());
        const auto nulls = AudioPreferences::fromJson(parse(
            "{\"input_device\":null,\"output_device\":null,\"microphone_volume\":null,\"output_volume\":null,"
            "\"noise_suppression\":null,\"echo_cancellation\":null,\"auto_gain_control\":null}"));
        QCOMPARE(nulls, AudioPreferences());
        // Equality with a default record would still hold if the defaults themselves changed, so
        // their actual values are checked too.
        QVERIFY(!nulls.inputDevice());
        QCOMPARE(nulls.microphoneVolume(), 1.0);
        QVERIFY(nulls.noiseSuppression() && nulls.echoCancellation() && nulls.autoGainControl());
    }

    void valuesAreRead()
    {
        const auto record = AudioPreferences::fromJson(parse(
            "{\"input_device\":\"mic-2\",\"output_device\":\"\",\"microphone_volume\":0.35,\"output_volume\":0,"
            "\"noise_suppression\":false,\"echo_cancellation\":true,\"auto_gain_control\":false}"));
        // The arguments follow the stored key order: input, output, both volumes, then noise
        // suppression, echo cancellation and gain control.
        QCOMPARE(record, AudioPreferences(QStringLiteral("mic-2"), QString(), 0.35, 0.0, false, true, false));
        // The empty output id must come back as a present, empty string and not as an absent one.
        QCOMPARE(record.outputDevice(), std::optional<QString>(QString()));
    }

    void storedTextOfTheDefaultRecord()
    {
        QCOMPARE(AudioPreferences().toJsonText(), kDefaultText);
        QCOMPARE(AudioPreferences::fromJson(parse(kDefaultText)), AudioPreferences());
        QCOMPARE(AudioPreferences::fromJson(AudioPreferences().toJson()), AudioPreferences());
    }

    void storedText_data()
    {
        QTest::addColumn<double>("microphone");
        QTest::addColumn<double>("output");
        QTest::addColumn<QByteArray>("volumes");

        QTest::newRow("two places") << 0.35 << 0.5 << QByteArray("\"microphone_volume\":0.35,\"output_volume\":0.5");
        QTest::newRow("whole numbers") << 0.0 << 1.0 << QByteArray("\"microphone_volume\":0.0,\"output_volume\":1.0");
        // Shortest text that reads back to the very same double.
        QTest::newRow("binary fraction")
            << 0.1 + 0.2 << 0.01 << QByteArray("\"microphone_volume\":0.30000000000000004,\"output_volume\":0.01");
    }

    void storedText()
    {
        QFETCH(double, microphone);
        QFETCH(double, output);
        QFETCH(QByteArray, volumes);
        // The name mixes quotes with a character outside ASCII: the quotes must be escaped in the
        // text, while the check mark stays as plain UTF-8.
        const AudioPreferences record(QStringLiteral("mic \"2\" ✓"), std::nullopt, microphone, output, false, true,
                                      false);
        const QByteArray text = record.toJsonText();
        QCOMPARE(text, "{\"input_device\":\"mic \\\"2\\\" ✓\",\"output_device\":null," + volumes
                           + ",\"noise_suppression\":false,\"echo_cancellation\":true,\"auto_gain_control\":false}");
        // Reading back must give an equal record, so the volume text has to keep enough digits for
        // 0.1 + 0.2.
        QCOMPARE(AudioPreferences::fromJson(parse(text)), record);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestAudioPreferences)
#include "tst_audiopreferences.moc"
