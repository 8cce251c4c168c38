/*
 * Stops and continues another process in turn from a worker thread, for random spells drawn from a
 * seeded generator. The mutex guards the stop flag, while atomic counters let callers read the
 * figures during a run.
 */
#include "Stutter.h"

#include <chrono>
#include <stdexcept>
#include <random>
#include <signal.h>

namespace rig {

namespace {

qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Stutter::Stutter(qint64 pid, Spells spells, unsigned seed) : m_pid(pid)
{
    // kill() with 0 or less would pause our whole process group.
    if (pid <= 0)
        throw std::runtime_error("no process to pause");
    m_startedUs = nowUs();
    m_thread = std::thread([this, spells, seed] { run(spells, seed); });
}

Stutter::~Stutter()
{
    stop();
}

void Stutter::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // No longer joinable after an earlier stop(), so the destructor can repeat the call.
    if (m_thread.joinable())
        m_thread.join();
}

double Stutter::pausedShare() const
{
    const qint64 total = nowUs() - m_startedUs;
    // A pause counts once it has ended: 40 ms paused out of 100 ms gives 0.4.
    return total > 0 ? double(m_pausedUs) / double(total) : 0;
}

void Stutter::run(Spells spells, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(spells.pauseMinMs, spells.pauseMaxMs);
    std::uniform_int_distribution<int> running(spells.runMinMs, spells.runMaxMs);
    std::unique_lock lock(m_mutex);
    // Each spell is waited out on the condition, so stop() ends it at once.
    const auto spell = [&](int ms) {
        // Waiting releases the mutex, so stop() can set the flag; true means stopping.
        return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
    };
    while (!m_stopping) {
        if (spell(running(random)))
            break;
        const qint64 from = nowUs();
        ::kill(pid_t(m_pid), SIGSTOP);
        ++m_pauses;
        // The result must not end the loop here: without the SIGCONT below the process would stay
        // frozen.
        spell(pause(random));
        ::kill(pid_t(m_pid), SIGCONT);
        m_pausedUs += nowUs() - from;
    }
}

} // namespace rig
