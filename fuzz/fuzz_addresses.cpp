// Addresses and path pieces: a typed or stored server address, an id from
// the server as a path segment, and the LiveKit address the server hands out.
#include "FuzzCheck.h"

#include "signal/SignalProtocol.h"
#include "api/Api.h"
#include "api/Failures.h"
#include "api/ServerAddress.h"

#include <QHostAddress>
#include <QUrlQuery>

using namespace media::lk;

namespace {

// Decodes one fuzz input as text and hands it to three independent checks that share nothing but
// that text. Each check first lets the function it exercises refuse the text with its expected
// exception, which ends that check quietly. A result that was accepted must then keep every rule
// listed, or the process aborts and the input is kept.
void checkServer(const QString &text)
{
    QUrl server;
    try {
        server = parseServer(text);
    } catch (const FormatError &) {
        return;
    }
    FUZZ_CHECK(server.scheme() == u"https" && !server.host().isEmpty(), "an https address with a host");
    FUZZ_CHECK(server.userInfo().isEmpty() && !server.hasQuery() && !server.hasFragment(), "nothing but host and port");
    FUZZ_CHECK(server.path().isEmpty(), "no path");
    try {
        FUZZ_CHECK(parseServer(serverText(server)) == server, "the stored form reads back the same");
    } catch (const FormatError &) {
        FUZZ_CHECK(false, "the stored form of an accepted address is refused");
    }
}

void checkSegment(const QString &id)
{
    QString segment;
    try {
        segment = Api::segment(id);
    } catch (const DataError &) {
        return;
    }
    // The request path as the session builds it must stay on that room's route.
    const QUrl base(QStringLiteral("https://chat.example.com"));
    // StrictMode rejects a malformed path instead of repairing it, so a badly encoded id shows up
    // in the path comparison below.
    const QUrl url = base.resolved(QUrl(QStringLiteral("/v1/rooms/") + segment + QStringLiteral("/messages"), QUrl::StrictMode));
    FUZZ_CHECK(url.host() == base.host(), "the same host");
    FUZZ_CHECK(!url.hasQuery() && !url.hasFragment(), "no query or fragment from an id");
    // Compared fully encoded, since decoding could turn an escaped slash into a separator: the id
    // "a/b" has to appear as /v1/rooms/a%2Fb/messages.
    FUZZ_CHECK(url.path(QUrl::FullyEncoded) == QStringLiteral("/v1/rooms/") + segment + QStringLiteral("/messages"),
               "the id stays one segment");
}

void checkSignalAddress(const QString &text)
{
    QUrl url;
    try {
        url = signalUrl(text, {});
    } catch (const FormatError &) {
        return;
    }
    FUZZ_CHECK(url.scheme() == u"ws" || url.scheme() == u"wss", "a WebSocket address");
    // Unencrypted signalling carries the token in clear: loopback only.
    const QHostAddress host(url.host());
    FUZZ_CHECK(url.scheme() == u"wss" || url.host().compare(u"localhost", Qt::CaseInsensitive) == 0
                   || (!host.isNull() && host.isLoopback()),
               "plain ws only to loopback");
    FUZZ_CHECK(!url.host().isEmpty(), "a host");
    FUZZ_CHECK(url.path().endsWith(QStringLiteral("/rtc")), "the rtc endpoint");
    FUZZ_CHECK(QUrlQuery(url).queryItemValue(QStringLiteral("protocol")) == QString::number(protocolVersion),
               "the protocol we speak");
    const QUrl validate = validateUrl(url);
    FUZZ_CHECK(validate.scheme() == (url.scheme() == u"wss" ? u"https" : u"http"), "validation keeps encryption");
    FUZZ_CHECK(validate.host() == url.host(), "validation asks the same host");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Invalid UTF-8 turns into replacement characters rather than an error, so such input still
    // reaches the checks.
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    checkServer(text);
    checkSegment(text);
    checkSignalAddress(text);
    return 0;
}
