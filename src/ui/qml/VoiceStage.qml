import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// The "Ефір" destination of narrow windows: without a media room a
// placeholder, in a call the participant chips and video; under either the
// stage button, which joins or shares the screen.
Flickable {
    id: stage
    objectName: "voiceStage"

    required property HomePageState home
    required property VoiceStageState voice

    contentWidth: width
    contentHeight: column.implicitHeight + 40
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: stage.width - 40
        spacing: 14

        SectionCaption {
            text: "ЕФІР КІМНАТИ"
        }

        Rectangle {
            objectName: "stage-placeholder"
            visible: !stage.voice.hasRoom
            Layout.fillWidth: true
            implicitHeight: 260
            radius: AppTheme.cardRadius
            color: AppTheme.card
            border.width: 1
            border.color: AppTheme.divider

            ColumnLayout {
                anchors.centerIn: parent
                width: parent.width - 40
                spacing: 8
                IconGlyph {
                    Layout.alignment: Qt.AlignHCenter
                    text: "\ue0e2" // screen_share
                    font.pixelSize: 56
                    color: AppTheme.primary
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Твій екран — спільний простір"
                    font.pixelSize: 17
                    font.weight: Font.Bold
                    color: AppTheme.text
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Приєднайся до голосу та почни трансляцію."
                    font.pixelSize: 13
                    color: AppTheme.mutedText
                }
            }
        }

        VideoStrip {
            visible: stage.voice.hasRoom
            Layout.fillWidth: true
            home: stage.home
            voice: stage.voice
        }

        TonalButton {
            objectName: "stage-button"
            Layout.alignment: Qt.AlignLeft
            Layout.maximumWidth: column.width
            glyph: "\ue0e2" // screen_share
            text: stage.voice.buttonLabel
            enabled: stage.voice.buttonEnabled
            onClicked: stage.voice.pressButton(stage.Window.window)
        }
    }
}
