import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// The audio settings of this device: devices, levels and voice processing.
// Everything shown and chosen lives in the state object; nothing takes
// effect before "Застосувати й зберегти". Below that button, apart from
// the record it saves, the microphone's mode (push-to-talk and its key),
// which takes effect at once.
Item {
    id: panel
    objectName: "audioSettingsPanel"

    property Call call
    readonly property AudioSettingsPanelState settings: settings

    signal saved(string message)

    AudioSettingsPanelState {
        id: settings
        objectName: "audioSettingsState"
        call: panel.call
        onSaved: (message) => panel.saved(message)
    }

    Component.onCompleted: settings.load()
    // A key being chosen when the page closes would otherwise be the next
    // key typed anywhere in the window.
    Component.onDestruction: AppState.voice.cancelChoosing()

    BusyIndicator {
        objectName: "audioSettings-loading"
        anchors.centerIn: parent
        visible: settings.loading
        running: visible
    }

    ScrollView {
        id: scroll
        objectName: "audioSettings-scroll"
        anchors.fill: parent
        visible: !settings.loading
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 14

            Item { Layout.preferredHeight: 10 }

            Label {
                objectName: "audioSettings-title"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                text: "Звук на цьому пристрої"
                wrapMode: Text.Wrap
                font.pixelSize: 22
                font.weight: Font.Bold
                color: AppTheme.text
                Accessible.role: Accessible.Heading
            }
            Label {
                objectName: "audioSettings-subtitle"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 6
                text: "Змінює лише твої пристрої та гучність. Учасники кімнати зберігають власні параметри."
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: AppTheme.mutedText
            }

            DevicePicker {
                objectName: "audioSettings-input"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                label: "Мікрофон"
                model: settings.inputEntries
                selectedIndex: settings.inputIndex
                enabled: settings.inputPickerEnabled
                onChosen: (index) => settings.chooseInput(index)
            }
            DevicePicker {
                objectName: "audioSettings-output"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                label: "Навушники / динаміки"
                model: settings.outputEntries
                selectedIndex: settings.outputIndex
                enabled: settings.outputPickerEnabled
                onChosen: (index) => settings.chooseOutput(index)
            }

            LevelRow {
                objectName: "audioSettings-microphoneLevel"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                label: "Рівень мікрофона"
                settings: panel.settings
                value: settings.microphoneLevel
                enabled: !settings.applying
                onMoved: (level) => settings.microphoneLevel = level
            }
            LevelRow {
                objectName: "audioSettings-outputLevel"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                label: "Загальна гучність"
                settings: panel.settings
                value: settings.outputLevel
                enabled: !settings.applying
                onMoved: (level) => settings.outputLevel = level
            }

            SwitchRow {
                objectName: "audioSettings-noiseSuppression"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 8
                text: "Шумозаглушення"
                checked: settings.noiseSuppression
                enabled: !settings.applying
                onToggled: (on) => settings.noiseSuppression = on
            }
            SwitchRow {
                objectName: "audioSettings-echoCancellation"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 8
                text: "Приглушення відлуння"
                checked: settings.echoCancellation
                enabled: !settings.applying
                onToggled: (on) => settings.echoCancellation = on
            }
            SwitchRow {
                objectName: "audioSettings-autoGainControl"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 8
                text: "Автоматичне підсилення мікрофона"
                checked: settings.autoGainControl
                enabled: !settings.applying
                onToggled: (on) => settings.autoGainControl = on
            }

            Label {
                objectName: "audioSettings-warning"
                visible: settings.notice !== ""
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                text: settings.notice
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: AppTheme.warning
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            FilledButton {
                objectName: "audioSettings-save"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 10
                text: settings.buttonLabel
                enabled: !settings.applying
                onClicked: settings.save()
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                implicitHeight: 1
                color: AppTheme.divider
            }

            Label {
                objectName: "audioSettings-modeTitle"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 4
                text: "Режим мікрофона"
                wrapMode: Text.Wrap
                font.pixelSize: 17
                font.weight: Font.Bold
                color: AppTheme.text
                Accessible.role: Accessible.Heading
            }
            Label {
                objectName: "audioSettings-modeSubtitle"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: -8
                text: "Діє одразу, без кнопки вище."
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: AppTheme.mutedText
            }

            ButtonGroup {
                id: modeGroup
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 20
                Layout.topMargin: -8
                spacing: 0
                RadioButton {
                    objectName: "audioSettings-voiceActivity"
                    Layout.fillWidth: true
                    text: "Голосова активність"
                    font.pixelSize: 15
                    ButtonGroup.group: modeGroup
                    checked: !AppState.voice.pushToTalk
                    Accessible.name: text
                    onToggled: if (checked) AppState.voice.pushToTalk = false
                }
                RadioButton {
                    objectName: "audioSettings-pushToTalk"
                    Layout.fillWidth: true
                    text: "Натисни й говори"
                    font.pixelSize: 15
                    ButtonGroup.group: modeGroup
                    checked: AppState.voice.pushToTalk
                    Accessible.name: text
                    onToggled: if (checked) AppState.voice.pushToTalk = true
                }
            }

            // The key: its name, or while the next key is awaited, how to
            // cancel. The key filter takes that key (and Escape) before any
            // control here sees it.
            RowLayout {
                objectName: "audioSettings-keyRow"
                visible: AppState.voice.pushToTalk
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 12

                Label {
                    visible: !AppState.voice.choosingKey
                    text: "Клавіша"
                    font.pixelSize: 15
                    color: AppTheme.mutedText
                }
                Rectangle {
                    visible: !AppState.voice.choosingKey
                    implicitWidth: Math.max(40, keyName.implicitWidth + 24)
                    implicitHeight: 36
                    radius: 8
                    color: AppTheme.fieldFill
                    border.width: 1
                    border.color: AppTheme.fieldBorder
                    Label {
                        id: keyName
                        objectName: "audioSettings-key"
                        anchors.centerIn: parent
                        text: AppState.voice.keyName
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: AppTheme.text
                    }
                }
                ColumnLayout {
                    visible: AppState.voice.choosingKey
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "audioSettings-keyWaiting"
                        Layout.fillWidth: true
                        text: "Натисни нову клавішу…"
                        wrapMode: Text.Wrap
                        font.pixelSize: 15
                        color: AppTheme.primary
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text + " " + escapeHint.text
                    }
                    Label {
                        id: escapeHint
                        objectName: "audioSettings-keyEscape"
                        Layout.fillWidth: true
                        text: "Esc — скасувати"
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: AppTheme.mutedText
                    }
                }
                Item {
                    visible: !AppState.voice.choosingKey
                    Layout.fillWidth: true
                }
                TonalButton {
                    objectName: "audioSettings-chooseKey"
                    implicitHeight: 40
                    leftPadding: 16
                    rightPadding: 16
                    text: AppState.voice.choosingKey ? "Скасувати" : "Змінити клавішу"
                    onClicked: AppState.voice.choosingKey ? AppState.voice.cancelChoosing() : AppState.voice.chooseKey()
                }
            }
            Label {
                objectName: "audioSettings-keyProblem"
                visible: AppState.voice.pushToTalk && AppState.voice.keyProblem !== ""
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: -4
                text: AppState.voice.keyProblem
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: AppTheme.mutedText
            }

            Item {
                Layout.preferredHeight: 14
            }
        }
    }
}
