import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmere

// The radio panel of wide (not extra-wide) windows, in a sheet nine tenths
// of the window high. A tap outside or a drag downwards closes it.
Drawer {
    id: sheet
    objectName: "radioSheet"

    required property HomePageState home

    parent: Overlay.overlay
    edge: Qt.BottomEdge
    width: parent.width
    height: Math.round(parent.height * 0.9)
    modal: true
    // What a screen reader says as it opens. Accessible attaches to items
    // only, so the name goes on the popup's own item.
    Component.onCompleted: contentItem.parent.Accessible.name = "Радіорубка"
    // Opened from the header only, never by a drag from the window's edge.
    dragMargin: 0

    Overlay.modal: Rectangle {
        color: AppTheme.scrim
    }

    background: Rectangle {
        color: AppTheme.surface
        radius: 28
        // Square bottom corners: only the top edge is rounded.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            implicitWidth: 36
            implicitHeight: 4
            radius: 2
            color: AppTheme.mutedText
            opacity: 0.5
        }

        // Made each time the sheet opens and dropped when it closes, so a
        // closed sheet keeps no typed link or error of its own.
        Loader {
            objectName: "radioSheetContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.maximumWidth: 640
            Layout.alignment: Qt.AlignHCenter
            active: sheet.visible
            sourceComponent: MusicPanel {
                home: sheet.home
            }
        }
    }
}
