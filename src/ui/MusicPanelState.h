#pragma once

#include "HomePageState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// One radio panel of the selected room: what is on air, the shared controls,
// the room's volume, the queue and the link field. Each place that shows the
// panel (inspector, radio sheet, narrow destination) has its own, and all of
// it (typed link, kept nonce, error line, slider drag) starts afresh when
// another room is selected. Its own requests run one at a time (`busy`).
class MusicPanelState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(HomePageState *home READ home WRITE setHome NOTIFY homeChanged)
    // The link field's text.
    Q_PROPERTY(QString link READ link WRITE setLink NOTIFY linkChanged)

    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool onAir READ onAir NOTIFY changed) // there is a current item
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool youtube READ youtube NOTIFY changed) // the current item's kind
    // The round button: "progress", "play" or "pause".
    Q_PROPERTY(QString playButton READ playButton NOTIFY changed)
    Q_PROPERTY(bool transportEnabled READ transportEnabled NOTIFY changed)
    Q_PROPERTY(QString volumeText READ volumeText NOTIFY changed)
    Q_PROPERTY(double sliderValue READ sliderValue NOTIFY changed)
    Q_PROPERTY(bool joinShown READ joinShown NOTIFY changed)
    Q_PROPERTY(bool muteShown READ muteShown NOTIFY changed) // listening in the call
    Q_PROPERTY(bool musicMuted READ musicMuted NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString queueCount READ queueCount NOTIFY changed)
    // {number: "01", title, youtube} per queued item, in queue order.
    Q_PROPERTY(QVariantList queue READ queue NOTIFY changed)

public:
    static constexpr int kQueueCapacity = 50;
    using Action = std::function<QCoro::Task<>()>;

    explicit MusicPanelState(QObject *parent = nullptr);

    HomePageState *home() const { return m_home; }
    void setHome(HomePageState *home);
    QString link() const { return _link; }
    void setLink(const QString &link);

    bool busy() const { return m_values.busy; }
    bool onAir() const { return m_values.onAir; }
    QString status() const { return m_values.status; }
    QString title() const { return m_values.title; }
    QString subtitle() const { return m_values.subtitle; }
    bool youtube() const { return m_values.youtube; }
    QString playButton() const { return m_values.playButton; }
    bool transportEnabled() const { return m_values.onAir && !m_values.busy; }
    QString volumeText() const { return m_values.volumeText; }
    double sliderValue() const { return m_values.sliderValue; }
    bool joinShown() const { return m_values.onAir && !m_values.listening; }
    bool muteShown() const { return m_values.listening; }
    bool musicMuted() const { return m_values.musicMuted; }
    QString error() const { return m_values.error; }
    QString queueCount() const { return m_values.queueCount; }
    QVariantList queue() const { return m_values.queue; }
    // The nonce the next add of the same link sends; empty when none is kept.
    QString nonce() const { return _nonce.value_or(QString()); }

    // Runs the action unless another one of this panel runs; a failure goes
    // to the error line. Never fails.
    QCoro::Task<> execute(Action action);

    // Queues the typed link (trimmed); an empty link does nothing.
    Q_INVOKABLE void add();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void playPause();
    Q_INVOKABLE void skip();
    // The slider while the user drags it (nothing is sent), and where it was
    // let go (the rounded value is sent).
    Q_INVOKABLE void dragVolume(double value);
    Q_INVOKABLE void releaseVolume(double value);
    Q_INVOKABLE void join();
    Q_INVOKABLE void toggleMute();

signals:
    void homeChanged();
    void changed();
    void linkChanged();

private:
    struct Values {
        bool busy = false;
        bool onAir = false;
        QString status;
        QString title;
        QString subtitle;
        bool youtube = false;
        QString playButton;
        QString volumeText;
        double sliderValue = 0;
        bool listening = false;
        bool musicMuted = false;
        QString error;
        QString queueCount;
        QVariantList queue;
        bool operator==(const Values &) const = default;
    };
    Values compute() const;
    // Recomputes what is shown and announces it when it changed.
    void update();
    // A newly selected room: the panel is made anew.
    void resetForRoom();
    void control(const QString &action, std::optional<int> volume = std::nullopt);
    QCoro::Task<> _sendVolume(int volume);

    QPointer<HomePageState> m_home;
    QMetaObject::Connection m_homeConnection;
    Values m_values;
    // The room the panel belongs to, and a count of the rooms it has been
    // made for, so that an action of an earlier room lands nowhere.
    std::optional<QString> m_room;
    quint64 m_made = 0;

    QString _link;
    std::optional<QString> _error;
    std::optional<QString> _nonce;
    std::optional<QString> _nonceLink;
    bool _busy = false;
    std::optional<double> _dragVolume;
};
