// Room, user, sign-in and radio answers of the server as the session reads
// them into RoomRecord, UserRecord and MusicState, and as the screens then
// take them (variant maps, the radio's fixed readings).
#include "FuzzCheck.h"

#include <cmath>

#include "api/Api.h"
#include "api/Failures.h"
#include "session/JsonShape.h"
#include "session/MusicReading.h"
#include "session/Session.h"

namespace {

void readRecords(const QJsonValue &body)
{
    // GET /v1/rooms and GET /v1/users; a room's id becomes a path segment.
    try {
        const QList<RoomRecord> rooms = jsonshape::objects(body, "rooms");
        for (const RoomRecord &room : rooms) {
            room.toVariantMap();
            const QString id = jsonshape::text(room.value(QStringLiteral("id")), "room");
            Api::segment(id);
        }
    } catch (const DataError &) {
    }
}

void readSignIn(const QJsonValue &body)
{
    // POST /v1/login and /v1/register: a token and the user.
    try {
        const QJsonObject answer = jsonshape::object(body, "sign-in");
        jsonshape::text(answer.value(QStringLiteral("token")), "token");
        const UserRecord user = jsonshape::object(answer.value(QStringLiteral("user")), "user");
        user.toVariantMap();
    } catch (const DataError &) {
    }
}

void readMusic(const QJsonValue &body)
{
    // GET /v1/rooms/{id}/music
    try {
        const MusicState state = jsonshape::object(body, "radio");
        const std::optional<QJsonObject> current = music::current(state);
        if (current)
            current->toVariantMap();
        for (const QJsonValue &item : music::queue(state))
            item.toVariant();
        music::paused(state);
        music::loading(state);
        // Shown as the server sent it (no clamp), but always a finite number.
        const double volume = music::volume(state);
        FUZZ_CHECK(std::isfinite(volume), "radio volume is a finite number");
        music::error(state);
        state.toVariantMap();
    } catch (const DataError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QJsonValue body;
    try {
        body = decodeJsonBody(fuzzBytes(data, size));
    } catch (const FormatError &) {
        return 0;
    }
    readRecords(body);
    readSignIn(body);
    readMusic(body);
    return 0;
}
