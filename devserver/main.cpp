// quillmere-devserver: the development group server, for trying the client locally.

#include "DevServer.h"
#include "DevTls.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>

using namespace devserver;

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Exits with status 1 without unwinding, so destructors of main's locals do not run. Being
// noreturn also lets readKey end without a return statement.
[[noreturn]] void fail(const QString &message)
{
    QTextStream(stderr) << "quillmere-devserver: " << message << Qt::endl;
    std::exit(1);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &data, bool secret)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // Done between opening and writing, because a new file starts with default permissions and the
    // key should not be written while those apply.
    if (secret)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(data);
}

// QSslKey must be told the algorithm up front and is null when the PEM does not fit it, so both
// are tried: an RSA key fails the first pass and is returned by the second.
QSslKey readKey(const QString &path)
{
    const QByteArray pem = readFile(path);
    for (auto algorithm : {QSsl::Ec, QSsl::Rsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem);
        if (!key.isNull())
            return key;
    }
    fail(QStringLiteral("%1 holds no EC or RSA private key in PEM form").arg(path));
}

// isSet is true only for options typed on the command line, so one given as an empty string still
// overrides the environment variable. With neither present the result is an empty string.
QString option(const QCommandLineParser &parser, const QString &name, const char *env)
{
    if (parser.isSet(name))
        return parser.value(name);
    return qEnvironmentVariable(env);
}

} // namespace

// Setup runs in order: options, TLS, demo data and invitations, LiveKit and the radio, and only
// then listening, so the state is filled before the first client can connect. The banner follows,
// since it needs the port in use, and the event loop then runs until the application quits.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillmere-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Development server for Quillmere: an in-memory group server with demo data.\n"
        "Without --cert/--key it keeps a generated development CA and certificate in --tls-dir."));
    parser.addHelpOption();
    parser.addOptions({
        {"port", "Port to listen on (default 8443).", "port", "8443"},
        {"host", "Address to listen on (default 127.0.0.1).", "address", "127.0.0.1"},
        {"cert", "Server certificate (PEM), optionally followed by its chain.", "file"},
        {"key", "Private key of the certificate (PEM).", "file"},
        {"tls-dir", "Where the generated development CA and certificate are kept (default .devserver).", "dir",
         ".devserver"},
        {"invite", "An extra invitation code (may be repeated).", "code"},
        {"livekit-url", "LiveKit server address for voice rooms (env LIVEKIT_URL).", "url"},
        {"livekit-key", "LiveKit API key (env LIVEKIT_API_KEY).", "key"},
        {"livekit-secret", "LiveKit API secret (env LIVEKIT_API_SECRET).", "secret"},
        {"youtube-resolver",
         "A program that prints a direct audio URL for the YouTube link given as its argument, run without a shell "
         "(env QUILLMERE_YOUTUBE_RESOLVER). Without it the radio cannot play YouTube items.",
         "program"},
    });
    // Prints the help or an unknown-option error and exits by itself, so the code below sees only
    // options declared above.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value("port").toUInt(&portOk);
    // Checked on the wide value because listen takes a quint16, where 70000 would wrap to 4464.
    // Port 0 passes.
    if (!portOk || port > 65535)
        fail(QStringLiteral("invalid --port"));
    // Nothing is looked up here, so only numeric addresses parse; a host name gives a null address
    // and is refused.
    const QHostAddress address(parser.value("host"));
    if (address.isNull())
        fail(QStringLiteral("invalid --host"));

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    QString caPath;
    // True when exactly one of the two is given. Past this point cert implies key, so the branch
    // below tests only cert.
    if (parser.isSet("cert") != parser.isSet("key"))
        fail(QStringLiteral("--cert and --key go together"));
    if (parser.isSet("cert")) {
        const auto chain = QSslCertificate::fromData(readFile(parser.value("cert")), QSsl::Pem);
        if (chain.isEmpty())
            fail(QStringLiteral("%1 holds no PEM certificate").arg(parser.value("cert")));
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(readKey(parser.value("key")));
    } else {
        const QDir dir(parser.value("tls-dir"));
        if (!dir.mkpath(QStringLiteral(".")))
            fail(QStringLiteral("cannot create %1").arg(dir.path()));
        // Assigned only on this branch, so a non-empty caPath later tells the banner to explain
        // how to trust the CA.
        caPath = dir.absoluteFilePath(QStringLiteral("ca.pem"));
        const QString certPath = dir.absoluteFilePath(QStringLiteral("server.pem"));
        const QString keyPath = dir.absoluteFilePath(QStringLiteral("server-key.pem"));
        // Kept between runs so that a CA trusted once stays trusted.
        if (!QFile::exists(caPath) || !QFile::exists(certPath) || !QFile::exists(keyPath)) {
            // One missing file is enough to regenerate all three, because the certificate has to
            // match both its key and its CA. Loopback and the wildcard addresses add no host;
            // another --host address is passed to the generator.
            QStringList hosts;
            if (address != QHostAddress::LocalHost && address != QHostAddress::Any && address != QHostAddress::AnyIPv6)
                hosts.append(address.toString());
            const DevTls generated = DevTls::generate(hosts);
            writeFile(caPath, generated.caPem, false);
            writeFile(certPath, generated.certPem, false);
            writeFile(keyPath, generated.keyPem, true);
        }
        tls.setLocalCertificateChain(QSslCertificate::fromData(readFile(certPath), QSsl::Pem));
        tls.setPrivateKey(readKey(keyPath));
    }

    DevServer server;
    server.seedDemoData();
    for (const QString &code : parser.values("invite"))
        server.addInvitationCode(code);

    const LiveKitConfig liveKit{option(parser, "livekit-url", "LIVEKIT_URL"),
                                option(parser, "livekit-key", "LIVEKIT_API_KEY"),
                                option(parser, "livekit-secret", "LIVEKIT_API_SECRET")};
    // Stays false without valid LiveKit settings and otherwise takes startRadioPlayer's result, so
    // the banner reports whether the player started.
    bool radioPlays = false;
    if (liveKit.isValid()) {
        server.setLiveKit(liveKit);
        RadioPlayerSettings radio;
        radio.youtubeResolver = option(parser, "youtube-resolver", "QUILLMERE_YOUTUBE_RESOLVER");
        radioPlays = server.startRadioPlayer(radio);
    }

    if (!server.listen(tls, quint16(port), address))
        fail(QStringLiteral("cannot listen on %1:%2").arg(address.toString()).arg(port));

    out() << "Quillmere development server: https://localhost:" << server.port() << " (events: wss, /v1/events)\n";
    out() << "Demo accounts:\n"
          << "  olena / demo-password-1  (Олена Коваленко)\n"
          << "  taras / demo-password-2  (Тарас Мельник)\n"
          << "  iryna / demo-password-3  (Ірина Бондар)\n";
    out() << "Invitation code (single use): " << DevServer::demoInvitationCode << '\n';
    for (const QString &code : parser.values("invite"))
        out() << "Invitation code (single use): " << code << '\n';
    out() << "Voice rooms: "
          << (liveKit.isValid() ? QStringLiteral("LiveKit at ") + liveKit.url : QStringLiteral("not configured"))
          << '\n';
    out() << "Radio player: "
          << (radioPlays ? QStringLiteral("on, as the participant music:<room id>")
                         : QStringLiteral("off (needs LiveKit); the queue still works"))
          << '\n';
    if (!caPath.isEmpty()) {
        out() << "Development CA: " << caPath << "\n"
              << "  trust it on this machine with:\n"
              << "  sudo cp " << caPath << " /usr/local/share/ca-certificates/quillmere-dev.crt"
              << " && sudo update-ca-certificates\n";
    }
    // exec does not return while the server runs, so without this the banner could sit unseen in
    // the stream's buffer.
    out().flush();

    return app.exec();
}
