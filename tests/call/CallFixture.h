#pragma once

#include "FakeMediaRoom.h"

#include "api/Api.h"
#include "api/Failures.h"
#include "call/Call.h"

#include "FakeCredentialStore.h"
#include "ScriptedHttpsServer.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include <QJsonObject>

using namespace std::chrono_literals;

// The in-memory store, counting reads and able to hold one until released.
class GatedCredentialStore : public FakeCredentialStore {
public:
    int reads = 0;
    FakeGate readGate;
    std::function<void(const QString &key)> onWrite;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads;
        co_await readGate.pass();
        co_return co_await FakeCredentialStore::read(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        if (onWrite)
            onWrite(key);
        co_await FakeCredentialStore::write(key, value);
    }
};

// A Call over the fake media engine, with a real HTTPS server on loopback for
// the join request. Each room "x" answers its join with a media address and a
// token naming the room, unless a test scripts `joinAnswer`.
struct CallFixture {
    using Request = ScriptedHttpsServer::Request;
    using Response = ScriptedHttpsServer::Response;

    explicit CallFixture(const TestTls &tls) : server(tls)
    {
        server.setHandler([this](const Request &request) {
            if (joinAnswer)
                return joinAnswer(request);
            return Response{200, "{\"url\":\"wss://media.example.test\",\"token\":\"media-token\",\"extra\":1}"};
        });
        api = Api::create(QUrl(server.baseUrl()), QStringLiteral("session-token"), ApiOptions{5s, {tls.ca}});
    }

    std::exception_ptr join(const QString &id, const QString &name = QStringLiteral("Кімната"))
    {
        return runTask(call.join(api, id, name));
    }

    // Joins and checks that the call is up.
    FakeMediaRoom *joined(const QString &id = QStringLiteral("general"))
    {
        const std::exception_ptr failure = join(id);
        if (failure || !call.connected())
            return nullptr;
        return engine.lastRoom();
    }

    qsizetype joinRequests() const { return server.requests().size(); }

    void storePreferences(const QString &text) { store.entries.insert(QStringLiteral("audio_preferences"), text); }

    ScriptedHttpsServer server;
    std::shared_ptr<Api> api;
    std::function<Response(const Request &)> joinAnswer;
    GatedCredentialStore store;
    FakeMediaEngine engine;
    Call call{store, engine};
};


template<typename T>
bool failedWith(std::exception_ptr failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const T &) {
        return true;
    } catch (...) {
    }
    return false;
}
