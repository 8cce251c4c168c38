#pragma once

#include "api/Failures.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>

// Runs a task to its end in a test and keeps its value or its failure.
// QCoro::waitFor never returns when the task throws, so the task is wrapped.
template<typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr failure;
    bool ok() const { return !failure; }
};

template<typename T>
Outcome<T> runTask(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    auto wrapper = [](QCoro::Task<T> inner, Outcome<T> &out) -> QCoro::Task<> {
        try {
            out.value = co_await std::move(inner);
        } catch (...) {
            out.failure = std::current_exception();
        }
    };
    QCoro::waitFor(wrapper(std::move(task), outcome));
    return outcome;
}

inline std::exception_ptr runTask(QCoro::Task<> task)
{
    std::exception_ptr failure;
    auto wrapper = [](QCoro::Task<> inner, std::exception_ptr &out) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            out = std::current_exception();
        }
    };
    QCoro::waitFor(wrapper(std::move(task), failure));
    return failure;
}

// Starts a task that a test leaves running; `done` turns true when it ends,
// whether it failed or not. Keep the returned task while it runs.
inline QCoro::Task<> startTask(QCoro::Task<> task, bool &done)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
    done = true;
}

// The text a screen would show for a failed task; empty when it did not fail.
inline QString failureTextOf(const std::exception_ptr &failure)
{
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return failureText(e);
    } catch (...) {
    }
    return QStringLiteral("unknown failure");
}
