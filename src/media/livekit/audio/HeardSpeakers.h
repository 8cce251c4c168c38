#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace media::lk {

// Who we hear speaking, from the loudness of what each person sends us.
// The server announces speakers only when they change, so someone already
// talking when we join would never be shown as speaking without this.
class HeardSpeakers : public QObject {
    Q_OBJECT
public:
    // Speech is well above this; comfort noise and concealment far below.
    static constexpr double speakingLevel = -45.0; // dB below full scale
    // Gaps between words do not end speaking; a pause this long does.
    static constexpr std::chrono::milliseconds hold{500};

    explicit HeardSpeakers(QObject *parent = nullptr);

    // The loudness of a stretch of `identity`'s sound, as it arrives. No
    // call while someone sends nothing: the hold then runs out.
    void level(const QString &identity, double rmsDb);
    void clear();

signals:
    void heardChanged(const QString &identity, bool speaking);

private:
    void expire();

    QHash<QString, QDeadlineTimer> m_until;
    QTimer m_expiry;
};

} // namespace media::lk
