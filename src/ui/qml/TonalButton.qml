import QtQuick
import QtQuick.Controls
import Quillmere

// A secondary action: a tinted accent fill with accent text and an optional
// icon-font glyph before it, fully rounded. Without text it is a round icon
// button, named by its tooltip; a `badge` (a key's name) may sit beside its
// icon. As a switch (`tinted` bound to its state) the accent tint shows
// "on" and a plain fill "off"; `glowing` rings it while what it switches is
// live (our sound going out).
Button {
    id: button

    property string glyph
    property string tip
    // A second line under the tooltip, also what a screen reader adds.
    property string hint
    // Small text after the icon of an icon button; not its name.
    property string badge
    property bool tinted: true
    property bool glowing: false

    readonly property bool iconOnly: text === ""
    readonly property bool round: iconOnly && badge === ""

    topInset: 0
    bottomInset: 0
    leftPadding: round ? 0 : iconOnly ? 12 : 20
    rightPadding: round ? 0 : iconOnly ? 14 : 20
    implicitWidth: round ? height
                             : Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                        implicitContentWidth + leftPadding + rightPadding)
    font.pixelSize: 14
    font.weight: Font.Medium
    font.capitalization: Font.MixedCase
    Accessible.name: iconOnly ? tip : text
    Accessible.description: hint

    ToolTip.text: hint !== "" ? tip + "\n" + hint : tip
    ToolTip.visible: tip !== "" && (hovered || visualFocus)
    ToolTip.delay: 500

    readonly property color ink: !enabled ? Qt.rgba(AppTheme.text.r, AppTheme.text.g, AppTheme.text.b, 0.45)
                                 : tinted ? AppTheme.primary : AppTheme.text

    contentItem: Item {
        id: content
        implicitWidth: (button.glyph !== "" ? icon.implicitWidth : 0)
                       + (button.round ? 0 : row.spacing + (button.iconOnly ? badgeLabel.implicitWidth
                                                                            : label.implicitWidth))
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
                font.pixelSize: button.iconOnly ? 20 : 18
                color: button.ink
            }
            // Drawn as a key cap: a lone "`" must still read as a key.
            Rectangle {
                id: badgeLabel
                visible: button.iconOnly && button.badge !== ""
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: Math.max(20, badgeText.implicitWidth + 10)
                implicitHeight: 20
                radius: 5
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(button.ink.r, button.ink.g, button.ink.b, 0.6)
                Label {
                    id: badgeText
                    anchors.centerIn: parent
                    text: button.badge
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: button.ink
                    Accessible.ignored: true
                }
            }
            Label {
                id: label
                visible: !button.iconOnly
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
        readonly property color base: button.tinted ? AppTheme.primary : AppTheme.text
        readonly property real strength: !button.enabled ? 0
                                         : button.down ? 0.30
                                         : button.hovered || button.visualFocus ? 0.22
                                         : 0.15
        color: !button.enabled ? Qt.rgba(AppTheme.text.r, AppTheme.text.g, AppTheme.text.b, 0.08)
               : button.tinted ? Qt.rgba(base.r, base.g, base.b, strength + (button.glowing ? 0.12 : 0))
               // The plain fill stays quieter than the tint at each step.
               : Qt.rgba(base.r, base.g, base.b, strength * 0.6)
        border.width: button.visualFocus || button.glowing ? 2 : 0
        border.color: button.visualFocus ? AppTheme.text : AppTheme.primary
    }
}
