#pragma once

#include "call/Call.h"
#include "media/MediaRoom.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// What the audio settings panel shows and what the user has chosen in it.
// Nothing chosen here takes effect until `save`, which hands the whole
// choice to the call: it applies it at once and stores it on this device.
// The device lists and the preferences are read once, by `load`.
class AudioSettingsPanelState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Call *call READ call WRITE setCall NOTIFY callChanged)

    // The pickers: the texts of their entries in order, the current entry
    // (-1: none), and whether they can be used.
    Q_PROPERTY(QStringList inputEntries READ inputEntries NOTIFY changed)
    Q_PROPERTY(int inputIndex READ inputIndex NOTIFY changed)
    Q_PROPERTY(bool inputPickerEnabled READ inputPickerEnabled NOTIFY changed)
    Q_PROPERTY(QStringList outputEntries READ outputEntries NOTIFY changed)
    Q_PROPERTY(int outputIndex READ outputIndex NOTIFY changed)
    Q_PROPERTY(bool outputPickerEnabled READ outputPickerEnabled NOTIFY changed)

    Q_PROPERTY(double microphoneLevel READ microphoneLevel WRITE setMicrophoneLevel NOTIFY changed)
    Q_PROPERTY(double outputLevel READ outputLevel WRITE setOutputLevel NOTIFY changed)
    Q_PROPERTY(bool noiseSuppression READ noiseSuppression WRITE setNoiseSuppression NOTIFY changed)
    Q_PROPERTY(bool echoCancellation READ echoCancellation WRITE setEchoCancellation NOTIFY changed)
    Q_PROPERTY(bool autoGainControl READ autoGainControl WRITE setAutoGainControl NOTIFY changed)

    Q_PROPERTY(QString notice READ notice NOTIFY changed) // empty: none
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool applying READ applying NOTIFY changed)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)

public:
    static inline const QString kMissingDevice = QStringLiteral("Збережений пристрій недоступний");
    static inline const QString kUnnamedDevice = QStringLiteral("Аудіопристрій");
    static inline const QString kListFailed =
        QStringLiteral("Не вдалося отримати аудіопристрої. Перевір підключення гарнітури.");
    static inline const QString kSaveFailed =
        QStringLiteral("Не вдалося застосувати налаштування звуку. Спробуй ще раз.");
    static inline const QString kSaved = QStringLiteral("Налаштування звуку збережено");

    // One entry of a device picker: the device id it stands for and its text.
    struct Entry {
        QString value;
        QString text;
        bool operator==(const Entry &) const = default;
    };
    // The entries for a list and the selected id: first the saved device
    // when the list lacks it, then every device in list order.
    static QList<Entry> entries(const QList<media::AudioDevice> &devices, const std::optional<QString> &selected);

    explicit AudioSettingsPanelState(QObject *parent = nullptr);

    Call *call() const { return m_call; }
    void setCall(Call *call);

    const QList<media::AudioDevice> &inputs() const { return m_inputs; }
    const QList<media::AudioDevice> &outputs() const { return m_outputs; }
    const std::optional<QString> &selectedInput() const { return m_selectedInput; }
    const std::optional<QString> &selectedOutput() const { return m_selectedOutput; }

    QStringList inputEntries() const { return texts(m_inputs, m_selectedInput); }
    int inputIndex() const { return indexOf(m_inputs, m_selectedInput); }
    bool inputPickerEnabled() const { return !m_applying && !m_inputs.isEmpty(); }
    QStringList outputEntries() const { return texts(m_outputs, m_selectedOutput); }
    int outputIndex() const { return indexOf(m_outputs, m_selectedOutput); }
    bool outputPickerEnabled() const { return !m_applying && !m_outputs.isEmpty(); }

    double microphoneLevel() const { return m_microphoneLevel; }
    void setMicrophoneLevel(double level);
    double outputLevel() const { return m_outputLevel; }
    void setOutputLevel(double level);
    bool noiseSuppression() const { return m_noiseSuppression; }
    void setNoiseSuppression(bool on);
    bool echoCancellation() const { return m_echoCancellation; }
    void setEchoCancellation(bool on);
    bool autoGainControl() const { return m_autoGainControl; }
    void setAutoGainControl(bool on);

    QString notice() const { return m_notice.value_or(QString()); }
    bool loading() const { return m_loading; }
    bool applying() const { return m_applying; }
    QString buttonLabel() const;

    // A level as the panel shows it: 0.125 → "13%".
    Q_INVOKABLE static QString percent(double level);

    // Reads the preferences and the device lists; only the first call does.
    Q_INVOKABLE void load();
    // The entry at `index` of a picker becomes its selection.
    Q_INVOKABLE void chooseInput(int index);
    Q_INVOKABLE void chooseOutput(int index);
    // Applies and stores the choice through the call; one at a time.
    Q_INVOKABLE void save();

signals:
    void callChanged();
    void changed();
    // A save has taken effect and was stored: a brief message for the user.
    void saved(const QString &message);

private:
    static QStringList texts(const QList<media::AudioDevice> &devices, const std::optional<QString> &selected);
    static int indexOf(const QList<media::AudioDevice> &devices, const std::optional<QString> &selected);
    static std::optional<QString> valueAt(const QList<media::AudioDevice> &devices,
                                          const std::optional<QString> &selected, int index);
    QCoro::Task<> _load(QPointer<Call> call);
    QCoro::Task<> _save(QPointer<Call> call, AudioPreferences next);
    template<typename T>
    void set(T &field, T value);

    QPointer<Call> m_call;
    QList<media::AudioDevice> m_inputs;
    QList<media::AudioDevice> m_outputs;
    std::optional<QString> m_selectedInput;
    std::optional<QString> m_selectedOutput;
    std::optional<QString> m_notice;
    double m_microphoneLevel = 1.0;
    double m_outputLevel = 1.0;
    bool m_noiseSuppression = true;
    bool m_echoCancellation = true;
    bool m_autoGainControl = true;
    bool m_loading = true;
    bool m_applying = false;
    bool m_loadStarted = false;
};
