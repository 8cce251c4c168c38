// Records answers of the development server (demo data) as fuzz seeds:
//   record_json_seeds <fuzz/corpus>
// Bodies are written as the server sent them; the message sequence seed is
// three real pages in one list, as fuzz_messages reads it.
#include "DevClient.h"

#include "call/AudioPreferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace {

// Set once by main before the first save; each target folder is made and resolved beneath it.
QDir g_root;

// Puts bytes into the folder named target under g_root, creating it when absent. Opening with
// WriteOnly truncates, so a new recording replaces a seed of the same name and leaves no tail of a
// longer one. Failures end the process through qFatal, so callers have nothing to check.
void save(const QString &target, const QString &name, const QByteArray &bytes)
{
    g_root.mkpath(target);
    QFile file(g_root.filePath(target + u'/' + name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
}

// Lets a body through only for a status from 200 to 299, so an error answer can't be stored under
// the name of a successful one. The word in what tells which step failed.
QByteArray ok(const Reply &reply, const char *what)
{
    if (reply.status < 200 || reply.status > 299)
        qFatal("%s: status %d %s", what, reply.status, reply.body.constData());
    return reply.body;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        qFatal("usage: record_json_seeds <corpus folder>");
    g_root = QDir(QString::fromLocal8Bit(argv[1]));

    DevFixture fx;
    if (!fx.listening())
        qFatal("the development server did not start");
    DevClient &http = fx.http();

    const Reply login = http.post("/v1/login", {{"username", "olena"}, {"password", "demo-password-1"}});
    save("fuzz_session_records", "login.json", ok(login, "login"));
    const QString token = login.object().value("token").toString();
    save("fuzz_session_records", "me.json", ok(http.get("/v1/me", token), "me"));
    const QByteArray rooms = ok(http.get("/v1/rooms", token), "rooms");
    save("fuzz_session_records", "rooms.json", rooms);
    const QByteArray users = ok(http.get("/v1/users", token), "users");
    save("fuzz_session_records", "users.json", users);
    // The order of the music requests matters: the idle state has to be read before a song is
    // queued, and the pause and volume requests then act on the state that the earlier ones left.
    save("fuzz_session_records", "music-idle.json", ok(http.get("/v1/rooms/general/music", token), "music"));
    save("fuzz_session_records", "music-queued.json",
         ok(http.post("/v1/rooms/general/music", {{"url", "https://example.com/song.mp3"}, {"nonce", "n-1"}}, token),
            "enqueue"));
    save("fuzz_session_records", "music-paused.json",
         ok(http.post("/v1/rooms/general/music/control", {{"action", "pause"}}, token), "pause"));
    save("fuzz_session_records", "music-volume.json",
         ok(http.post("/v1/rooms/general/music/control", {{"action", "volume"}, {"volume", 35}}, token), "volume"));
    // Not passed through ok, because a refusal is the wanted answer here and ok would end the
    // program on it.
    save("fuzz_session_records", "refused.json", http.get("/v1/rooms/nowhere/messages", token).body);

    QString taras;
    // The direct request needs the user's id, not the name, so the id is looked up in the list
    // fetched above.
    for (const QJsonValue &user : QJsonDocument::fromJson(users).array())
        if (user["username"] == QJsonValue("taras"))
            taras = user["id"].toString();
    save("fuzz_session_records", "direct.json", ok(http.request("POST", "/v1/direct/" + taras, {}, token), "direct"));

    // Messages: the room's latest page, a sent message, a catch-up after it,
    // an older page, and the three pages as one sequence.
    const QByteArray first = ok(http.get("/v1/rooms/general/messages", token), "messages");
    save("fuzz_messages", "general.json", first);
    const QByteArray sent = ok(http.post("/v1/rooms/general/messages",
                                         {{"body", QStringLiteral("Нове повідомлення 🎶")}, {"client_nonce", "m-1"}}, token),
                               "send");
    save("fuzz_messages", "sent.json", sent);
    // Read from the page fetched before the message was sent, so the catch-up request starts just
    // before that message. If the page ended at seq 12, the query is after=12. The page must hold
    // at least one message, since last() needs a non-empty array.
    const qint64 lastSeq = QJsonDocument::fromJson(first).array().last()["seq"].toInteger();
    const QByteArray catchUp = ok(http.get(QStringLiteral("/v1/rooms/general/messages?after=%1").arg(lastSeq), token),
                                  "catch-up");
    save("fuzz_messages", "catch-up.json", catchUp);
    const QByteArray older = ok(http.get("/v1/rooms/general/messages?before=3", token), "older");
    save("fuzz_messages", "older.json", older);
    // Each body is already a JSON list, so bodies [a], [b] and [c] become [[a],[b],[c]]. The
    // catch-up page stands before the earlier page it continues, so the sequence isn't in seq
    // order.
    save("fuzz_messages", "sequence.json", "[" + older.trimmed() + "," + catchUp.trimmed() + "," + first.trimmed() + "]");

    // Addresses: the server's, ids the server hands out, a LiveKit address.
    save("fuzz_addresses", "server.txt", http.base().toString().toUtf8());
    save("fuzz_addresses", "user-id.txt", taras.toUtf8());
    save("fuzz_addresses", "room-id.txt", "general");
    save("fuzz_addresses", "livekit.txt", "ws://127.0.0.1:7880");

    // Audio preferences in their stored form.
    save("fuzz_audio_preferences", "default.json", AudioPreferences().toJsonText());
    save("fuzz_audio_preferences", "chosen.json",
         AudioPreferences(QStringLiteral("alsa_input.usb-Mic-00.mono-fallback"),
                          QStringLiteral("alsa_output.pci-0000_00_1f.3.analog-stereo"), 0.35, 0.8, false, true, false)
             .toJsonText());
    return 0;
}
