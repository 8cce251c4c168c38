import QtQuick
import QtQuick.Controls
import Quillmere

// One glyph of the icon font. Decorative: the control around it carries the
// name that a screen reader says.
Label {
    textFormat: Text.PlainText
    font.family: AppTheme.iconFont
    font.pixelSize: 20
    font.capitalization: Font.MixedCase
    color: AppTheme.mutedText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
