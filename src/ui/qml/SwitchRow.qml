import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// A title at the left and its switch at the right.
RowLayout {
    id: row

    property string text
    property bool checked

    signal toggled(bool checked)

    spacing: 12

    Label {
        Layout.fillWidth: true
        text: row.text
        wrapMode: Text.Wrap
        font.pixelSize: 15
        color: AppTheme.text
        opacity: row.enabled ? 1 : 0.6
    }
    Switch {
        objectName: "switch"
        checked: row.checked
        Accessible.name: row.text
        onToggled: row.toggled(checked)
    }
}
