import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillmere

// A drop-down of audio devices in the theme's field style, its label
// floating on the border. The entries are ready texts; names too long for
// the width end in an ellipsis.
ComboBox {
    id: picker

    property string label
    // The entry of the current selection, kept by the state object.
    property int selectedIndex: -1

    // An entry was chosen; the state object decides what is selected.
    signal chosen(int index)

    currentIndex: selectedIndex
    // Choosing moves currentIndex by itself, which would cut it loose from
    // the state's; the entries can also shift (the unavailable one goes).
    onActivated: (index) => {
        chosen(index)
        currentIndex = Qt.binding(() => selectedIndex)
    }

    implicitHeight: 56
    topInset: 0
    bottomInset: 0
    leftPadding: AppTheme.fieldPadding
    font.pixelSize: 15
    Accessible.name: label

    contentItem: Label {
        objectName: "picker-current"
        leftPadding: 0
        rightPadding: picker.indicator ? picker.indicator.width : 0
        text: picker.displayText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        font: picker.font
        color: picker.enabled ? AppTheme.text : Material.hintTextColor
    }

    background: Rectangle {
        radius: AppTheme.fieldRadius
        color: AppTheme.fieldFill
        opacity: picker.enabled ? 1 : 0.6
        border.width: 1
        border.color: picker.activeFocus || picker.popup.visible ? AppTheme.primary : AppTheme.fieldBorder
    }

    delegate: ItemDelegate {
        id: entry
        required property int index
        required property string modelData
        objectName: "picker-entry-" + index
        width: ListView.view ? ListView.view.width : implicitWidth
        highlighted: picker.highlightedIndex === index
        contentItem: Label {
            text: entry.modelData
            textFormat: Text.PlainText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 15
            color: AppTheme.text
        }
    }

    // The label floats on the border, over a gap cut in it.
    Rectangle {
        x: caption.x - 4
        y: 0
        width: caption.width + 8
        height: 1
        color: AppTheme.fieldFill
    }
    Label {
        id: caption
        x: 12
        y: -height / 2
        width: Math.min(implicitWidth, picker.width - 24)
        text: picker.label
        elide: Text.ElideRight
        font.pixelSize: 12
        color: picker.activeFocus ? AppTheme.primary : AppTheme.mutedText
        opacity: picker.enabled ? 1 : 0.6
        Accessible.ignored: true
    }
}
