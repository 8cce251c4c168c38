#pragma once

#include "call/Call.h"
#include "session/MessageListModel.h"
#include "session/Session.h"

#include <QtQml/qqml.h>

// Core types that QML reads but never creates, made known to the QML module
// so bindings on them are checked.
struct SessionForeign {
    Q_GADGET
    QML_FOREIGN(Session)
    QML_NAMED_ELEMENT(Session)
    QML_UNCREATABLE("Session belongs to the application state")
};

struct MessageListModelForeign {
    Q_GADGET
    QML_FOREIGN(MessageListModel)
    QML_NAMED_ELEMENT(MessageListModel)
    QML_UNCREATABLE("Messages belong to the session")
};

struct CallForeign {
    Q_GADGET
    QML_FOREIGN(Call)
    QML_NAMED_ELEMENT(Call)
    QML_UNCREATABLE("The call belongs to the application state")
};
