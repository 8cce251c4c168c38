import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// A level from 0 to 1: its label with the percentage at the right, and a
// slider of hundredths under it that shows the percentage while dragged.
ColumnLayout {
    id: row

    property string label
    property real value
    // Formats the percentages as the panel shows them.
    property AudioSettingsPanelState settings

    signal moved(real level)

    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Label {
            Layout.fillWidth: true
            text: row.label
            elide: Text.ElideRight
            font.pixelSize: 15
            color: AppTheme.text
        }
        Label {
            objectName: "level-percent"
            text: row.settings ? row.settings.percent(row.value) : ""
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: AppTheme.primary
        }
    }

    Slider {
        id: slider
        objectName: "level-slider"
        Layout.fillWidth: true
        from: 0
        to: 1
        stepSize: 0.01
        value: row.value
        Accessible.name: row.label
        onMoved: row.moved(value)

        ToolTip {
            parent: slider.handle
            visible: slider.pressed
            text: row.settings ? row.settings.percent(slider.value) : ""
        }
    }
}
