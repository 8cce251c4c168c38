import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// The audio settings as a page over the whole window: a top bar with the
// back control and the title, the panel centred below at most 680 wide.
// Each opening makes a fresh panel, which reads the devices again.
Popup {
    id: page
    objectName: "audioSettingsPage"

    property Call call

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    // A page replaces the screen at once; the popup's zoom would show the
    // home screen through it.
    enter: Transition {}
    exit: Transition {}

    background: Rectangle {
        color: AppTheme.background
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 60
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 20
                spacing: 8
                IconButton {
                    objectName: "audioSettings-back"
                    glyph: "\ue5c4" // arrow_back
                    tip: "Назад"
                    onClicked: page.close()
                }
                Label {
                    objectName: "audioSettings-pageTitle"
                    Layout.fillWidth: true
                    text: "Налаштування звуку"
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 20
                    font.weight: Font.Bold
                    color: AppTheme.text
                    Accessible.role: Accessible.Heading
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: AppTheme.divider
            }
        }

        Loader {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: page.visible
            sourceComponent: Item {
                AudioSettingsPanel {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(680, parent.width)
                    height: parent.height
                    call: page.call
                    onSaved: (message) => notice.show(message)
                }
            }
        }
    }

    Notice {
        id: notice
        objectName: "audioSettings-notice"
        z: 10
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
    }
}
