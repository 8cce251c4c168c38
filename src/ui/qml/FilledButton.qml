import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillmere

// The main action of a form: accent fill with dark text, fully rounded.
// Material's own highlighted button puts white text on the mint accent.
Button {
    id: button

    topInset: 0
    bottomInset: 0
    font.pixelSize: 15
    font.weight: Font.Medium
    font.capitalization: Font.MixedCase
    Accessible.name: text

    // An optional icon-font glyph before the text.
    property string glyph

    contentItem: Item {
        id: content
        // From the parts' own sizes, so that the label's width below does
        // not feed back into the button's.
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
                color: label.color
            }
            Label {
                id: label
                width: Math.min(implicitWidth, content.width - (button.glyph !== "" ? icon.width + row.spacing : 0))
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                textFormat: Text.PlainText
                font: button.font
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                color: button.enabled ? "#00382A" : Qt.rgba(AppTheme.text.r, AppTheme.text.g, AppTheme.text.b, 0.45)
            }
        }
    }

    background: Rectangle {
        implicitHeight: 46
        radius: height / 2
        color: !button.enabled ? Qt.rgba(AppTheme.text.r, AppTheme.text.g, AppTheme.text.b, 0.12)
               : button.down ? Qt.darker(AppTheme.primary, 1.15)
               : button.hovered || button.visualFocus ? Qt.lighter(AppTheme.primary, 1.08)
               : AppTheme.primary
        border.width: button.visualFocus ? 2 : 0
        border.color: AppTheme.text
    }
}
