#pragma once

#include "Accounts.h"
#include "DevServer.h"
#include "EventHub.h"
#include "Radio.h"
#include "Rooms.h"
#include "Router.h"

#include <QJsonObject>

#include <functional>

namespace devserver {

// The server's state as the route handlers see it.
struct Context {
    Accounts accounts;
    Rooms rooms;
    Radio radio;
    EventHub *events = nullptr;
    LiveKitConfig liveKit;
    std::function<qint64()> now; // seconds since the epoch
    // Called after every change of a room's radio, once it is announced.
    std::function<void(const QString &roomId)> onRadioChanged;

    QString displayName(const QString &userId) const;
    QStringList audience(const Room &room) const;
    void notifyRoom(const Room &room, const QJsonObject &event) const;
    // Announces a change of the room's radio with a "music" event.
    void radioChanged(const Room &room) const;
};

void addAccountRoutes(Router &router, Context &ctx);
void addRoomRoutes(Router &router, Context &ctx);
void addRadioRoutes(Router &router, Context &ctx);
void addVoiceRoutes(Router &router, Context &ctx);

} // namespace devserver
