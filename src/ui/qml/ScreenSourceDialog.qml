pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmere

// Picking a screen or a window to share. Every way of closing it other than
// "Транслювати" picks nothing; the picker deletes it once the state is done.
Dialog {
    id: dialog
    objectName: "screenSourceDialog"

    required property ScreenPickerState picker

    anchors.centerIn: parent
    width: Math.min(780, parent.width - 32)
    height: Math.min(600, parent.height - 32)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    title: picker.title
    // The tab indicator in the accent, also over a window without the theme.
    Material.theme: Material.Dark
    Material.accent: AppTheme.primary

    Overlay.modal: Rectangle {
        color: AppTheme.scrim
    }

    onClosed: picker.cancel()
    Connections {
        target: dialog.picker
        function onFinished() { dialog.close() }
    }

    background: Rectangle {
        radius: 20
        color: AppTheme.surface
        border.width: 1
        border.color: AppTheme.divider
    }

    header: RowLayout {
        spacing: 8
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.topMargin: 18
            text: dialog.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 20
            font.weight: Font.Bold
            color: AppTheme.text
            Accessible.role: Accessible.Heading
        }
        IconButton {
            objectName: "screen-dialog-close"
            Layout.topMargin: 10
            Layout.rightMargin: 10
            glyph: "\ue5cd" // close
            tip: "Закрити"
            onClicked: dialog.picker.cancel()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            objectName: "screen-dialog-tabs"
            Layout.fillWidth: true
            // Inside the dialog's 1-pixel border.
            Layout.leftMargin: 1
            Layout.rightMargin: 1
            currentIndex: dialog.picker.currentTab
            Material.background: AppTheme.surface
            onCurrentIndexChanged: dialog.picker.currentTab = currentIndex

            Repeater {
                model: [
                    { key: "screens", glyph: "\ue30c", label: "Entire Screen" }, // desktop_windows
                    { key: "windows", glyph: "\ue069", label: "Window" },        // web_asset
                ]
                TabButton {
                    id: tab
                    required property var modelData
                    objectName: "screen-tab-" + modelData.key
                    text: modelData.label
                    font.capitalization: Font.MixedCase
                    Accessible.name: modelData.label
                    contentItem: Row {
                        spacing: 8
                        leftPadding: (tab.availableWidth - implicitWidth) / 2
                        IconGlyph {
                            anchors.verticalCenter: parent.verticalCenter
                            text: tab.modelData.glyph
                            font.pixelSize: 18
                            color: tab.checked ? AppTheme.primary : AppTheme.mutedText
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: tab.text
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: tab.checked ? AppTheme.primary : AppTheme.mutedText
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AppTheme.divider
        }

        GridView {
            id: grid
            objectName: "screen-dialog-grid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 12
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: dialog.picker.currentTab === 0 ? dialog.picker.screens : dialog.picker.windows
            readonly property int columns: Math.max(1, Math.floor(width / 240))
            cellWidth: Math.floor(width / columns)
            cellHeight: Math.round(cellWidth * 9 / 16) + 44
            ScrollBar.vertical: ScrollBar {}

            delegate: Item {
                id: cell
                required property string sourceId
                required property string name
                required property var thumbnail
                readonly property bool selected: dialog.picker.selectedId === sourceId
                width: grid.cellWidth
                height: grid.cellHeight

                ItemDelegate {
                    id: tile
                    objectName: "source-" + cell.sourceId
                    anchors.fill: parent
                    anchors.margins: 6
                    padding: 8
                    checkable: false
                    highlighted: cell.selected
                    Accessible.name: cell.name
                    Accessible.role: Accessible.RadioButton
                    Accessible.checked: cell.selected
                    onClicked: dialog.picker.select(cell.sourceId)

                    background: Rectangle {
                        radius: 12
                        color: cell.selected ? AppTheme.selection
                               : tile.down ? AppTheme.pressed
                               : tile.hovered ? AppTheme.hover : "transparent"
                        border.width: cell.selected ? 2 : 0
                        border.color: AppTheme.primary
                    }

                    contentItem: ColumnLayout {
                        spacing: 8
                        Rectangle {
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            radius: 6
                            color: AppTheme.background
                            ThumbnailImage {
                                objectName: "thumbnail-" + cell.sourceId
                                anchors.fill: parent
                                anchors.margins: 2
                                image: cell.thumbnail
                                // Until the first preview, or for a source without one.
                                IconGlyph {
                                    anchors.centerIn: parent
                                    visible: !parent.hasImage
                                    text: "\ue30c"
                                    font.pixelSize: 32
                                    color: AppTheme.mutedText
                                }
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            text: cell.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignHCenter
                            font.pixelSize: 13
                            color: cell.selected ? AppTheme.primary : AppTheme.text
                        }
                    }
                }
            }
        }
    }

    footer: RowLayout {
        spacing: 12
        Item { Layout.fillWidth: true }
        TonalButton {
            objectName: "screen-dialog-cancel"
            Layout.bottomMargin: 18
            text: dialog.picker.cancelText
            onClicked: dialog.picker.cancel()
        }
        FilledButton {
            objectName: "screen-dialog-share"
            Layout.bottomMargin: 18
            Layout.rightMargin: 24
            text: dialog.picker.shareText
            glyph: "\ue0e2" // screen_share
            onClicked: dialog.picker.share()
        }
    }
}
