// Stored audio preferences: whatever fromJson accepts must come back equal
// through toJson and through the stored text.
#include "FuzzCheck.h"

#include "api/Failures.h"
#include "call/AudioPreferences.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Read as the call reads the stored text.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(fuzzBytes(data, size), &error);
    if (error.error != QJsonParseError::NoError)
        return 0;
    AudioPreferences preferences;
    try {
        preferences = AudioPreferences::fromJson(document.object());
    } catch (const FormatError &) {
        return 0;
    }

    try {
        FUZZ_CHECK(AudioPreferences::fromJson(preferences.toJson()) == preferences, "fromJson(toJson(p)) == p");
        const QJsonDocument stored = QJsonDocument::fromJson(preferences.toJsonText(), &error);
        FUZZ_CHECK(error.error == QJsonParseError::NoError && stored.isObject(), "the stored text is a JSON object");
        FUZZ_CHECK(AudioPreferences::fromJson(stored.object()) == preferences, "the stored text reads back as p");
    } catch (const FormatError &) {
        FUZZ_CHECK(false, "an accepted record is refused after writing it out");
    }
    return 0;
}
