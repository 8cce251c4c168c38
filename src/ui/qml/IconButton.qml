import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillmere

// A round button showing one glyph of the icon font. Its tooltip is also what
// a screen reader says, since the glyph itself means nothing.
ToolButton {
    id: button

    property string glyph
    property string tip

    text: glyph
    font.family: AppTheme.iconFont
    font.pixelSize: 22
    font.capitalization: Font.MixedCase
    Material.foreground: AppTheme.mutedText

    ToolTip.text: tip
    ToolTip.visible: tip !== "" && (hovered || visualFocus)
    ToolTip.delay: 500

    Accessible.name: tip
}
