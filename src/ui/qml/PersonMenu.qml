import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// One person's sound, for us alone: their volume from 0 to 200 % and a
// mute. Opened from their row in the participants list and from their video
// tiles. Every change takes effect at once and stays on this device.
Menu {
    id: menu
    objectName: "personMenu"

    property string identity
    property string name

    width: 300

    function show(item, identity, name, x, y) {
        menu.identity = identity
        menu.name = name
        refresh()
        popup(item, x, y)
    }
    // Set here rather than bound: moving the slider or checking the item
    // would undo a binding.
    function refresh() {
        volumeSlider.value = Math.round(AppState.voice.personVolume(identity) * 100)
        muteItem.checked = AppState.voice.personMuted(identity)
    }

    Connections {
        target: AppState.voice
        function onChanged() {
            if (menu.visible)
                menu.refresh()
        }
    }

    // A menu item, so the arrow keys reach it and hand the keyboard to its
    // slider; a press beside the slider does not close the menu.
    MenuItem {
        id: volumeItem
        objectName: "personMenu-volume"
        Accessible.name: volumeTitle.text
        // The menu's arrow keys focus the item itself; its slider takes it.
        onActiveFocusChanged: if (activeFocus) volumeSlider.forceActiveFocus(Qt.TabFocusReason)
        topPadding: 10
        bottomPadding: 2
        contentItem: ColumnLayout {
            spacing: 0
            MouseArea {
                Layout.fillWidth: true
                Layout.preferredHeight: titleRow.implicitHeight
                RowLayout {
                    id: titleRow
                    anchors.fill: parent
                    spacing: 8
                    Label {
                        id: volumeTitle
                        objectName: "personMenu-title"
                        Layout.fillWidth: true
                        text: "Гучність: " + menu.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 14
                        color: AppTheme.text
                    }
                    Label {
                        objectName: "personMenu-percent"
                        text: Math.round(volumeSlider.value) + "%"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: AppTheme.primary
                    }
                }
            }
            Slider {
                id: volumeSlider
                objectName: "personMenu-slider"
                Layout.fillWidth: true
                from: 0
                to: 200
                stepSize: 5
                snapMode: Slider.SnapAlways
                value: 100
                Accessible.name: volumeTitle.text
                onMoved: AppState.voice.setPersonVolume(menu.identity, value / 100)
            }
        }
    }

    MenuSeparator {}

    MenuItem {
        id: muteItem
        objectName: "personMenu-mute"
        text: "Вимкнути для мене"
        checkable: true
        Accessible.name: text
        onToggled: AppState.voice.setPersonMuted(menu.identity, checked)
    }
}
