#pragma once

// The development server of the voice benchmarks: "Загальна" with thirty
// messages between taras and marta, its calls on the given LiveKit server,
// listening over TLS.

#include <QString>

struct TestTls;
namespace devserver { class DevServer; }
namespace rig { class LiveKitServer; }

struct CallServerUsers {
    QString taras;
    QString marta;
};

// Throws std::runtime_error if the server cannot listen.
CallServerUsers seedCallServer(devserver::DevServer &server, const TestTls &tls, const rig::LiveKitServer &livekit);
