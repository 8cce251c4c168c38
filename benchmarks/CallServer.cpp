/*
 * Fills the development server first and opens it last, so that a client finds the room, its
 * history and the LiveKit settings there from its first request.
 */
#include "CallServer.h"

#include "DevServer.h"
#include "LiveKitRig.h"
#include "TestTls.h"

#include <stdexcept>

CallServerUsers seedCallServer(devserver::DevServer &server, const TestTls &tls, const rig::LiveKitServer &livekit)
{
    server.addRoom("general", QStringLiteral("Загальна"));
    const CallServerUsers users{server.addUser("taras", "password-1234", QStringLiteral("Тарас")),
                                server.addUser("marta", "password-1234", QStringLiteral("Марта"))};
    // Odd numbers post as taras and even ones as marta, fifteen messages each.
    for (int i = 1; i <= 30; ++i)
        server.postMessage("general", i % 2 ? users.taras : users.marta, QStringLiteral("повідомлення %1").arg(i));
    server.setLiveKit({livekit.url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
    if (!server.listen(tls.cert, tls.key))
        throw std::runtime_error("the development server did not start");
    return users;
}
