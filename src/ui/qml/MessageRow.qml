import QtQuick
import QtQuick.Controls
import Quillmere

// One message: avatar letter, name and time, and the body as selectable
// plain text. Every message has the same layout; nothing is grouped. Plain
// positioners rather than layouts: rows are made while the list scrolls.
Item {
    id: row

    required property string initial
    required property string displayName
    required property string time
    required property string body

    implicitHeight: Math.max(avatar.height + 4, column.implicitHeight) + 14

    Rectangle {
        id: avatar
        x: 20
        y: 9
        width: 32
        height: 32
        radius: 16
        color: AppTheme.selection
        Label {
            objectName: "message-initial"
            anchors.centerIn: parent
            text: row.initial
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: AppTheme.primary
        }
    }

    Column {
        id: column
        x: 64
        y: 7
        width: row.width - x - 20
        spacing: 2

        // Name and time wrap onto two lines when both do not fit.
        Flow {
            width: parent.width
            spacing: 10
            Label {
                id: nameLabel
                objectName: "message-name"
                width: Math.min(implicitWidth, parent.width)
                text: row.displayName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: AppTheme.text
            }
            Label {
                objectName: "message-time"
                height: nameLabel.height
                verticalAlignment: Text.AlignVCenter
                text: row.time
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: AppTheme.mutedText
            }
        }

        TextEdit {
            objectName: "message-body"
            width: parent.width
            text: row.body
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.family: AppTheme.fontFamily
            font.pixelSize: 15
            color: AppTheme.text
            selectionColor: AppTheme.selectionStrong
            selectedTextColor: AppTheme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: row.displayName + ", " + row.time + ": " + row.body
        }
    }
}
