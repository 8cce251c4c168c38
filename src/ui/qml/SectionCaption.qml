import QtQuick
import QtQuick.Controls
import Quillmere

// The small, muted, widely spaced captions over sections.
Label {
    font.pixelSize: 11
    font.weight: Font.DemiBold
    font.letterSpacing: 1.6
    color: AppTheme.mutedText
    Accessible.role: Accessible.Heading
}
