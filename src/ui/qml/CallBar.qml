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

            // 2–4: the user's own media.
            IconButton {
                objectName: "callBar-microphone"
                visible: bar.home.inCall
                enabled: !bar.home.mediaBusy && bar.home.callLive
                glyph: bar.call && bar.call.microphone ? "\ue029" : "\ue02b" // mic / mic_off
                tip: bar.call && bar.call.microphone ? "Вимкнути мікрофон" : "Увімкнути мікрофон"
                Material.foreground: bar.call && bar.call.microphone ? AppTheme.primary : AppTheme.mutedText
                onClicked: bar.home.toggleMicrophone()
            }
            IconButton {
                objectName: "callBar-camera"
                visible: bar.home.inCall
                enabled: !bar.home.mediaBusy && bar.home.callLive
                glyph: bar.call && bar.call.camera ? "\ue04b" : "\ue04c" // videocam / videocam_off
                tip: "Камера"
                onClicked: bar.home.toggleCamera()
            }
            Button {
                id: screenButton
                objectName: "callBar-screen"
                visible: bar.home.inCall
                enabled: !bar.home.mediaBusy && bar.home.callLive
                flat: true
                height: 40
                font.capitalization: Font.MixedCase
                text: bar.call && bar.call.sharing ? "Зупинити" : "Екран"
                Accessible.name: text
                icon.width: 0
                leftPadding: 14
                rightPadding: 14
                contentItem: Row {
                    spacing: 6
                    IconGlyph {
                        anchors.verticalCenter: parent.verticalCenter
                        text: bar.call && bar.call.sharing ? "\ue0e3" : "\ue0e2" // stop / screen_share
                        font.pixelSize: 18
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: screenButton.text
                        font.pixelSize: 13
                    }
                }
                onClicked: bar.home.shareScreen(bar.Window.window)
            }

            // 5: leave.
            IconButton {
                objectName: "callBar-leave"
                visible: bar.home.inCall
                enabled: bar.home.leaveEnabled
                glyph: "\ue0b1" // call_end
                tip: "Вийти з голосу"
                Material.foreground: "#FF6B6B"
                onClicked: bar.home.leaveCall()
            }

            // 6: the audio settings page, with or without a call.
            IconButton {
                objectName: "callBar-audioSettings"
                enabled: !bar.home.mediaBusy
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
