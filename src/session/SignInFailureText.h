#pragma once

#include <QString>
#include <exception>

// The Ukrainian sentence for a failed sign-in, registration or restore.
QString signInFailureText(std::exception_ptr failure);
