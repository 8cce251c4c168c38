import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// voice: the call bar. For now it shows what the bar shows without a media
// room, at the bar's height: the microphone hint. The status chip, the call
// buttons, audio settings and the join button go in `controls`, before the
// hint, and act through the screen's `media`.
Item {
    id: bar
    objectName: "callBar"

    required property HomePageState home

    implicitHeight: card.implicitHeight + 20

    Rectangle {
        id: card
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 6
        anchors.bottomMargin: 14
        implicitHeight: 56
        radius: AppTheme.cardRadius
        color: AppTheme.card
        border.width: 1
        border.color: AppTheme.divider

        RowLayout {
            id: controls
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 10

            IconGlyph {
                text: "\ue02b" // mic_off
                font.pixelSize: 18
            }
            Label {
                objectName: "callBar-hint"
                Layout.fillWidth: true
                text: "Мікрофон спочатку вимкнений"
                elide: Text.ElideRight
                font.pixelSize: 12
                color: AppTheme.mutedText
            }
        }
    }
}
