pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmere

// Choosing a person for a direct chat. Closing it any other way (outside,
// Escape) chooses nobody.
Dialog {
    id: dialog
    objectName: "peopleDialog"

    required property HomePageState home

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent.width - 32)
    modal: true
    // What a screen reader says as it opens. Accessible attaches to items
    // only, so the name goes on the popup's own item.
    Component.onCompleted: contentItem.parent.Accessible.name = dialog.title
    title: "Особистий чат"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 8
    topPadding: 4

    Overlay.modal: Rectangle {
        color: AppTheme.scrim
    }

    header: Label {
        text: dialog.title
        leftPadding: 24
        rightPadding: 24
        topPadding: 22
        bottomPadding: 8
        font.pixelSize: 18
        font.weight: Font.Bold
        color: AppTheme.text
        Accessible.role: Accessible.Heading
    }

    background: Rectangle {
        radius: 20
        color: AppTheme.surface
        border.width: 1
        border.color: AppTheme.divider
    }

    onOpened: if (people.count > 0) people.itemAtIndex(0).forceActiveFocus()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Label {
            objectName: "people-empty"
            visible: dialog.home.peopleOptions.length === 0
            Layout.fillWidth: true
            Layout.margins: 16
            text: "Поки що немає інших користувачів"
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: AppTheme.mutedText
        }

        ListView {
            id: people
            objectName: "people-list"
            visible: count > 0
            Layout.fillWidth: true
            implicitHeight: Math.min(contentHeight, 360)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: dialog.home.peopleOptions
            keyNavigationEnabled: true

            delegate: ItemDelegate {
                id: option
                required property var modelData
                objectName: "person-" + modelData.id
                width: ListView.view.width
                text: modelData.label
                Accessible.name: modelData.label
                onClicked: {
                    dialog.close()
                    dialog.home.openDirect(modelData.id)
                }
                contentItem: RowLayout {
                    spacing: 14
                    Rectangle {
                        implicitWidth: 32
                        implicitHeight: 32
                        radius: 16
                        color: AppTheme.selection
                        IconGlyph {
                            anchors.centerIn: parent
                            text: "\ue7fd" // person
                            font.pixelSize: 18
                            color: AppTheme.primary
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: option.modelData.label
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 15
                        color: AppTheme.text
                    }
                }
            }
        }
    }
}
