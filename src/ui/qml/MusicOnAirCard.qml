import QtQuick
import QtQuick.Controls
import Quillmere

// The on-air card: the status pill over a faint record, the equaliser and
// the kind of what plays.
Rectangle {
    id: card

    required property MusicPanelState radio

    implicitHeight: 168
    radius: AppTheme.cardRadius
    color: AppTheme.card
    clip: true

    IconGlyph {
        x: parent.width - width * 0.7
        y: -height * 0.25
        text: "\ue019" // album
        font.pixelSize: 190
        color: Qt.rgba(1, 1, 1, 0.04)
    }

    Rectangle {
        objectName: "music-status-pill"
        x: 16
        y: 16
        width: status.implicitWidth + 20
        height: status.implicitHeight + 10
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.35)
        Label {
            id: status
            objectName: "music-status"
            anchors.centerIn: parent
            text: card.radio.status
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.Bold
            font.letterSpacing: 1.2
            color: AppTheme.primary
        }
    }

    IconGlyph {
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 16
        text: "\ue1b8" // graphic_eq
        font.pixelSize: 48
        color: AppTheme.primary
    }

    IconGlyph {
        objectName: "music-kind"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 18
        // What it shows, for tests: "youtube" or "radio".
        readonly property string kind: card.radio.youtube ? "youtube" : "radio"
        text: card.radio.youtube ? "\ue63a" /* ondemand_video */ : "\ue03e" /* radio */
        font.pixelSize: 30
        color: AppTheme.secondary
    }
}
