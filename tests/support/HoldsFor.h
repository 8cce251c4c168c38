#pragma once

#include <QTest>

#include <chrono>

// For checks that something does NOT happen: runs the event loop for the
// whole window and fails as soon as the condition stops holding. A window
// only shows that nothing came within it, so it must be longer than the
// unwanted thing would take to show up; it never makes a correct product
// fail, however loaded the machine.
template<typename Condition>
[[nodiscard]] bool holdsFor(Condition condition, std::chrono::milliseconds window)
{
    return !QTest::qWaitFor([&] { return !condition(); }, int(window.count())) && condition();
}
