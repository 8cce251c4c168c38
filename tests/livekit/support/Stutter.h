#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace rig {

// Uneven packet arrival without netem (which the test machines' kernels
// lack): pauses a process (SIGSTOP) for random spells and lets it run in
// between. Packets sent to it meanwhile wait in its socket buffers and are
// forwarded in a burst when it runs again, so the receiver sees them arrive
// late and bunched while the sender's timestamps stay regular: jitter.
// A thread of its own keeps the spells' lengths while the caller is busy.
class Stutter {
public:
    struct Spells {
        int pauseMinMs = 20;
        int pauseMaxMs = 60;
        int runMinMs = 20;
        int runMaxMs = 60;
    };

    // Starts at once; `seed` makes the spells repeatable. Throws
    // std::runtime_error without a process.
    Stutter(qint64 pid, Spells spells, unsigned seed = 1);
    ~Stutter(); // stops, leaving the process running
    Stutter(const Stutter &) = delete;
    Stutter &operator=(const Stutter &) = delete;

    void stop();
    int pauses() const { return m_pauses; }
    // Share of the time the process was paused so far, 0 to 1.
    double pausedShare() const;

private:
    void run(Spells spells, unsigned seed);

    const qint64 m_pid;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::atomic<int> m_pauses{0};
    std::atomic<qint64> m_pausedUs{0};
    std::atomic<qint64> m_startedUs{0};
    std::thread m_thread;
};

} // namespace rig
