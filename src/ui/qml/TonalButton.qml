import QtQuick
import QtQuick.Controls
import Quillmere

// A secondary action: a tinted accent fill with accent text and an optional
// icon-font glyph before it, fully rounded.
Button {
    id: button

    property string glyph

    topInset: 0
    bottomInset: 0
    leftPadding: 20
    rightPadding: 20
    font.pixelSize: 14
    font.weight: Font.Medium
    font.capitalization: Font.MixedCase
    Accessible.name: text

    readonly property color ink: enabled ? AppTheme.primary
                                         : Qt.rgba(AppTheme.text.r, AppTheme.text.g, AppTheme.text.b, 0.45)

    contentItem: Item {
        id: content
        implicitWidth: (button.glyph !== "" ? icon.implicitWidth + row.spacing : 0) + label.implicitWidth
        implicitHeight: Math.max(icon.implicitHeight, label.implicitHeight)
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            IconGlyph {
                id: icon
                visible: button.glyph !== ""
                anchors.verticalCenter: parent.verticalCenter
                text: button.glyph
                font.pixelSize: 18
                color: button.ink
            }
            Label {
                id: label
                width: Math.min(implicitWidth, content.width - (button.glyph !== "" ? icon.width + row.spacing : 0))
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
        implicitHeight: 44
        radius: height / 2
        color: !button.enabled ? Qt.rgba(AppTheme.text.r, AppTheme.text.g, AppTheme.text.b, 0.08)
               : button.down ? Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.30)
               : button.hovered || button.visualFocus ? Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.22)
               : Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.15)
        border.width: button.visualFocus ? 2 : 0
        border.color: AppTheme.text
    }
}
