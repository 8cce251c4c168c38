#pragma once

#include <QString>

namespace devserver {

// A refusal that reaches the client as {"error": message} with this status.
struct ApiError {
    int status;
    QString message;
};

} // namespace devserver
