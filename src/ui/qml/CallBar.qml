import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillmere

// The call bar: the voice controls at the foot of the home screen. What
// shows and what is enabled comes from the screen's state; every press goes
// through its `media` runner. Controls wrap onto further lines when narrow.
Item {
    id: bar
    objectName: "callBar"

    required property HomePageState home
    readonly property Call call: home.call
    readonly property bool microphoneOn: !!(bar.call && bar.call.microphone)
    readonly property bool deafened: !!(bar.call && bar.call.deafened)
    readonly property bool pushToTalk: !!(bar.call && bar.call.pushToTalk)
    readonly property bool talking: !!(bar.call && bar.call.talking)

    readonly property string microphoneKeys: "Ctrl+Shift+M"
    readonly property string deafenKeys: "Ctrl+Shift+D"
    readonly property string leaveKeys: "Ctrl+Shift+E"

    // The call's keys, whenever their buttons could be pressed (also while
    // a narrow window shows the rooms instead of the bar). A text field
    // that claims one of them keeps it; the composer claims none, so they
    // work while writing too. Modal pages over the screen block them.
    Shortcut {
        sequence: bar.microphoneKeys
        context: Qt.WindowShortcut
        enabled: bar.home.inCall && microphoneButton.enabled
        onActivated: bar.home.toggleMicrophone()
    }
    Shortcut {
        sequence: bar.deafenKeys
        context: Qt.WindowShortcut
        enabled: bar.home.inCall && deafenButton.enabled
        onActivated: bar.home.toggleDeafen()
    }
    Shortcut {
        sequence: bar.leaveKeys
        context: Qt.WindowShortcut
        enabled: bar.home.inCall && leaveButton.enabled
        onActivated: bar.home.leaveCall()
    }

    implicitHeight: card.implicitHeight + 20

    Rectangle {
        id: card
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 6
        anchors.bottomMargin: 14
        implicitHeight: Math.max(56, controls.implicitHeight + 16)
        radius: AppTheme.cardRadius
        color: AppTheme.card
        border.width: 1
        border.color: AppTheme.divider

        Flow {
            id: controls
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 8

            // 1: where the call stands.
            Rectangle {
                objectName: "callBar-chip"
                visible: bar.home.inCall
                height: 40
                width: chipRow.implicitWidth + 24
                radius: 20
                color: AppTheme.selection
                Row {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 8
                    IconGlyph {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\ue01d" // equalizer
                        font.pixelSize: 18
                        color: AppTheme.primary
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: bar.home.callChip
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: AppTheme.text
                    }
                }
            }

            // 2–4: the user's own media, and whether we hear the call. The
            // tint of each switch shows it on.
            TonalButton {
                id: microphoneButton
                objectName: "callBar-microphone"
                visible: bar.home.inCall
                enabled: !bar.home.mediaBusy && bar.home.callLive
                height: 40
                tinted: bar.microphoneOn
                // Push-to-talk: armed, the key's name beside the microphone,
                // and a ring while our sound goes out.
                glowing: bar.microphoneOn && bar.pushToTalk && bar.talking
                badge: bar.microphoneOn && bar.pushToTalk ? AppState.voice.keyName : ""
                glyph: bar.microphoneOn ? "\ue029" : "\ue02b" // mic / mic_off
                tip: (bar.microphoneOn ? "Вимкнути мікрофон" : "Увімкнути мікрофон") + " (" + bar.microphoneKeys + ")"
                hint: bar.pushToTalk ? "Натисни й говори: «" + AppState.voice.keyName + "»" : ""
                onClicked: bar.home.toggleMicrophone()
            }
            TonalButton {
                id: deafenButton
                objectName: "callBar-deafen"
                visible: bar.home.inCall
                enabled: !bar.home.mediaBusy && bar.home.callLive
                height: 40
                tinted: !bar.deafened
                glyph: bar.deafened ? "\ue33a" /* headset_off */ : "\uf01f" /* headphones */
                tip: (bar.deafened ? "Увімкнути звук" : "Вимкнути звук") + " (" + bar.deafenKeys + ")"
                onClicked: bar.home.toggleDeafen()
            }
            TonalButton {
                objectName: "callBar-camera"
                visible: bar.home.inCall
                enabled: !bar.home.mediaBusy && bar.home.callLive
                height: 40
                tinted: !!(bar.call && bar.call.camera)
                glyph: bar.call && bar.call.camera ? "\ue04b" : "\ue04c" // videocam / videocam_off
                tip: "Камера"
                onClicked: bar.home.toggleCamera()
            }
            TonalButton {
                objectName: "callBar-screen"
                visible: bar.home.inCall
                enabled: !bar.home.mediaBusy && bar.home.callLive
                height: 40
                leftPadding: 14
                rightPadding: 16
                tinted: !!(bar.call && bar.call.sharing)
                glyph: bar.call && bar.call.sharing ? "\ue0e3" : "\ue0e2" // stop_screen_share / screen_share
                text: bar.call && bar.call.sharing ? "Зупинити" : "Екран"
                font.pixelSize: 13
                onClicked: bar.home.shareScreen(bar.Window.window)
            }

            // 5: leave.
            IconButton {
                id: leaveButton
                objectName: "callBar-leave"
                visible: bar.home.inCall
                enabled: bar.home.leaveEnabled
                height: 40
                glyph: "\ue0b1" // call_end
                tip: "Вийти з голосу (" + bar.leaveKeys + ")"
                Material.foreground: "#FF6B6B"
                onClicked: bar.home.leaveCall()
            }

            // 6: the audio settings page, with or without a call.
            IconButton {
                objectName: "callBar-audioSettings"
                enabled: !bar.home.mediaBusy
                height: 40
                glyph: "\ue429" // tune
                tip: "Налаштування звуку"
                onClicked: bar.home.audioSettings()
            }

            // 7: join the selected room's voice.
            FilledButton {
                objectName: "callBar-join"
                visible: bar.home.joinShown
                enabled: bar.home.joinEnabled
                height: 40
                leftPadding: 18
                rightPadding: 18
                font.pixelSize: 14
                glyph: "\ue310" // headset
                text: bar.home.joinLabel
                onClicked: bar.home.joinSelected()
            }

            // 8: the hint while there is no call.
            Row {
                visible: !bar.home.inCall
                height: 40
                spacing: 10
                IconGlyph {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\ue02b" // mic_off
                    font.pixelSize: 18
                }
                Label {
                    objectName: "callBar-hint"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Мікрофон спочатку вимкнений"
                    font.pixelSize: 12
                    color: AppTheme.mutedText
                }
            }
        }
    }
}
