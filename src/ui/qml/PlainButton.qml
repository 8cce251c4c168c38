import QtQuick
import QtQuick.Controls
import Quillmere

// A text button in the accent colour with an icon-font glyph before the
// text; with `outlined`, inside a rounded outline.
Button {
    id: button

    property string glyph
    property bool outlined: false

    topInset: 0
    bottomInset: 0
    leftPadding: 18
    rightPadding: 18
    font.pixelSize: 14
    font.weight: Font.Medium
    font.capitalization: Font.MixedCase
    Accessible.name: text

    readonly property color ink: enabled ? AppTheme.primary
                                         : Qt.rgba(AppTheme.text.r, AppTheme.text.g, AppTheme.text.b, 0.45)

    contentItem: Item {
        id: content
        implicitWidth: icon.implicitWidth + row.spacing + label.implicitWidth
        implicitHeight: Math.max(icon.implicitHeight, label.implicitHeight)
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            IconGlyph {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                text: button.glyph
                font.pixelSize: 18
                color: button.ink
            }
            Label {
                id: label
                width: Math.min(implicitWidth, content.width - icon.width - row.spacing)
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                textFormat: Text.PlainText
                font: button.font
                elide: Text.ElideRight
                color: button.ink
            }
        }
    }

    background: Rectangle {
        implicitHeight: 42
        radius: height / 2
        color: button.down ? Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.16)
               : button.hovered || button.visualFocus ? Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.08)
               : "transparent"
        border.width: button.outlined || button.visualFocus ? 1 : 0
        border.color: button.visualFocus ? AppTheme.text : AppTheme.fieldBorder
    }
}
