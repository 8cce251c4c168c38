pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// The four destinations of narrow windows. Choosing one sets the screen's
// tab; the one at the tab is marked.
Rectangle {
    id: bar
    objectName: "navigationBar"

    required property HomePageState home

    implicitHeight: 68
    color: AppTheme.navigationBar

    Rectangle {
        width: parent.width
        height: 1
        color: AppTheme.divider
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Repeater {
            model: [
                { glyph: "\uf1cd", label: "Кімнати" }, // anchor
                { glyph: "\ue0ca", label: "Чат" },     // chat_bubble
                { glyph: "\ue639", label: "Ефір" },    // live_tv
                { glyph: "\ue03e", label: "Музика" },  // radio
            ]

            AbstractButton {
                id: destination

                required property var modelData
                required property int index
                readonly property bool selected: bar.home.tab === index

                objectName: "nav-" + index
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: modelData.label
                focusPolicy: Qt.StrongFocus
                onClicked: bar.home.tab = index

                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label
                Accessible.description: index === 0 && bar.home.anyUnread ? "Є непрочитані" : ""
                Accessible.selected: selected

                contentItem: Column {
                    topPadding: 10
                    spacing: 4
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 60
                        height: 30
                        radius: 15
                        color: destination.selected ? AppTheme.navigationIndicator
                               : destination.hovered ? AppTheme.hover : "transparent"
                        border.width: destination.visualFocus ? 1 : 0
                        border.color: AppTheme.primary
                        IconGlyph {
                            anchors.centerIn: parent
                            text: destination.modelData.glyph
                            font.pixelSize: 21
                            color: destination.selected ? AppTheme.primary : AppTheme.mutedText
                        }
                        // Some room holds unread messages.
                        Rectangle {
                            objectName: "nav-unread"
                            visible: destination.index === 0 && bar.home.anyUnread
                            x: parent.width / 2 + 8
                            y: 3
                            width: 9
                            height: 9
                            radius: 4.5
                            color: AppTheme.primary
                            border.width: 1.5
                            border.color: AppTheme.navigationBar
                        }
                    }
                    Label {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: destination.text
                        font.pixelSize: 12
                        font.weight: destination.selected ? Font.DemiBold : Font.Normal
                        color: destination.selected ? AppTheme.text : AppTheme.mutedText
                    }
                }
            }
        }
    }
}
