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

    contentItem: Label {
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: button.enabled ? "#00382A" : Qt.rgba(AppTheme.text.r, AppTheme.text.g, AppTheme.text.b, 0.45)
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
