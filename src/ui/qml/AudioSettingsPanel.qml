import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// The audio settings of this device: devices, levels and voice processing.
// Everything shown and chosen lives in the state object; nothing takes
// effect before "Застосувати й зберегти".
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

    BusyIndicator {
        objectName: "audioSettings-loading"
        anchors.centerIn: parent
        visible: settings.loading
        running: visible
    }

    ScrollView {
        id: scroll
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
                Layout.bottomMargin: 24
                text: settings.buttonLabel
                enabled: !settings.applying
                onClicked: settings.save()
            }
        }
    }
}
