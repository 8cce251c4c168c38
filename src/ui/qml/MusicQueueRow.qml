import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// One queued item: its place, its kind and its title. Not pressable.
RowLayout {
    id: row

    required property var modelData
    readonly property string title: modelData.title

    objectName: "music-queue-" + modelData.number
    spacing: 12

    Label {
        objectName: "number"
        Layout.preferredWidth: 22
        text: row.modelData.number
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.family: AppTheme.fontFamily
        color: AppTheme.mutedText
    }

    Rectangle {
        implicitWidth: 34
        implicitHeight: 34
        radius: 9
        color: AppTheme.card
        IconGlyph {
            objectName: "kind"
            anchors.centerIn: parent
            readonly property string kind: row.modelData.youtube ? "youtube" : "radio"
            text: row.modelData.youtube ? "\ue037" /* play_arrow */ : "\ue03e" /* radio */
            font.pixelSize: 18
            color: AppTheme.secondary
        }
    }

    Label {
        objectName: "title"
        Layout.fillWidth: true
        text: row.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font.pixelSize: 14
        color: AppTheme.text
    }
}
