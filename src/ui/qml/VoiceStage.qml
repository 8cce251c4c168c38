import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// voice: the "Ефір" destination of narrow windows. For now it shows the
// stage without a media room; in a call the video strip replaces the panel,
// and the stage button goes under it.
Flickable {
    id: stage
    objectName: "voiceStage"

    required property HomePageState home

    contentWidth: width
    contentHeight: column.implicitHeight + 40
    boundsBehavior: Flickable.StopAtBounds
    clip: true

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
    }
}
