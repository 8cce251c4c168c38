pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmere

// The navigation and account column: brand, server, rooms and direct chats,
// the radio hint, the signed-in account and sign-out.
Rectangle {
    id: sidebar
    objectName: "sidebar"

    required property HomePageState home
    // Beside the main column of wide windows it ends in a thin line.
    property bool edge: false

    color: AppTheme.sidebar

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12 + (sidebar.edge ? 1 : 0)
        anchors.topMargin: 16
        anchors.bottomMargin: 10
        spacing: 12

        // Brand
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 2
            spacing: 11

            Rectangle {
                implicitWidth: 38
                implicitHeight: 38
                radius: 11
                color: AppTheme.primary
                IconGlyph {
                    anchors.centerIn: parent
                    text: "\uf1cd" // anchor
                    font.pixelSize: 22
                    color: AppTheme.inkOnAccent
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                Label {
                    text: "Quillmere"
                    font.pixelSize: 18
                    font.weight: Font.Bold
                    color: AppTheme.text
                    Accessible.role: Accessible.Heading
                }
                Label {
                    Layout.fillWidth: true
                    text: "YOUR PRIVATE FREQUENCY"
                    font.pixelSize: 9
                    font.letterSpacing: 0.9
                    color: AppTheme.mutedText
                    elide: Text.ElideRight
                }
            }
        }

        // Server
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 58
            radius: 12
            color: AppTheme.card
            border.width: 1
            border.color: AppTheme.fieldBorder

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 12
                IconGlyph {
                    text: "\ue875" // dns
                    color: AppTheme.primary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Label {
                        text: "Наша гавань"
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: AppTheme.text
                    }
                    Label {
                        objectName: "sidebar-server"
                        Layout.fillWidth: true
                        text: sidebar.home.serverHost
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        color: AppTheme.mutedText
                    }
                }
            }
        }

        // Rooms header
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.leftMargin: 4
            spacing: 0
            SectionCaption {
                Layout.fillWidth: true
                text: "КІМНАТИ"
            }
            IconButton {
                objectName: "sidebar-people"
                glyph: "\ue266" // add_comment
                tip: "Особистий чат"
                font.pixelSize: 20
                implicitWidth: 36
                implicitHeight: 36
                onClicked: sidebar.home.people()
            }
        }

        ListView {
            id: roomList
            objectName: "roomList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: -6
            clip: true
            spacing: 4
            boundsBehavior: Flickable.StopAtBounds
            model: sidebar.home.rooms
            activeFocusOnTab: false
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                id: row

                required property string roomId
                required property string name
                required property string glyph
                required property bool selected
                required property bool voice
                required property int unread
                required property int mentions
                required property string badge
                required property string description
                required property string level

                objectName: "room-" + roomId
                width: ListView.view.width
                topPadding: 9
                bottomPadding: 9
                leftPadding: 12
                rightPadding: 10
                topInset: 0
                bottomInset: 0
                focusPolicy: Qt.StrongFocus
                onClicked: sidebar.home.openRoom(roomId)
                // The room's menu: right click, the menu key or Shift+F10.
                Keys.onMenuPressed: roomMenu.open(row, row.roomId, row.level, row.width / 2, row.height / 2)
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
                        roomMenu.open(row, row.roomId, row.level, row.width / 2, row.height / 2)
                        event.accepted = true
                    }
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: (point) => roomMenu.open(row, row.roomId, row.level, point.position.x, point.position.y)
                }

                Accessible.name: name
                Accessible.description: description
                Accessible.selected: selected

                contentItem: RowLayout {
                    spacing: 12
                    IconGlyph {
                        objectName: "room-icon"
                        Layout.alignment: Qt.AlignVCenter
                        text: row.glyph
                        font.pixelSize: 19
                        color: row.selected ? AppTheme.primary : AppTheme.mutedText
                    }
                    Label {
                        objectName: "room-name"
                        Layout.fillWidth: true
                        text: row.name
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: 14
                        font.weight: row.unread > 0 ? Font.Bold : row.selected ? Font.DemiBold : Font.Normal
                        color: row.selected ? AppTheme.primary : AppTheme.text
                    }
                    // Unread messages; mentions show their own count in the
                    // accent colour instead.
                    Rectangle {
                        objectName: "room-badge"
                        visible: row.badge !== ""
                        Layout.alignment: Qt.AlignVCenter
                        implicitHeight: 20
                        implicitWidth: Math.max(20, badgeLabel.implicitWidth + 12)
                        radius: 10
                        color: row.mentions > 0 ? AppTheme.primary : AppTheme.fieldBorder
                        Label {
                            id: badgeLabel
                            objectName: "room-badge-text"
                            anchors.centerIn: parent
                            text: row.badge
                            font.pixelSize: 11
                            font.weight: Font.Bold
                            color: row.mentions > 0 ? AppTheme.inkOnAccent : AppTheme.text
                        }
                    }
                    IconGlyph {
                        objectName: "room-voice"
                        visible: row.voice
                        text: "\ue1b8" // graphic_eq
                        font.pixelSize: 18
                        color: AppTheme.primary
                    }
                }

                background: Rectangle {
                    radius: 10
                    color: row.selected ? AppTheme.selection
                           : row.down ? AppTheme.pressed
                           : row.hovered ? AppTheme.hover
                           : "transparent"
                    border.width: row.visualFocus ? 1 : 0
                    border.color: AppTheme.primary
                }
            }
        }

        // Radio hint
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: hint.implicitHeight + 24
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: AppTheme.fieldBorder

            RowLayout {
                id: hint
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10
                IconGlyph {
                    Layout.alignment: Qt.AlignTop
                    text: "\ue0f0" // lightbulb
                    font.pixelSize: 18
                    color: AppTheme.secondary
                }
                Label {
                    Layout.fillWidth: true
                    text: "Один ефір для всіх.\nДодай трек у Радіорубці."
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    lineHeight: 1.15
                    color: AppTheme.mutedText
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: -12
            Layout.rightMargin: -12
            implicitHeight: 1
            color: AppTheme.divider
        }

        // Account
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Rectangle {
                implicitWidth: 34
                implicitHeight: 34
                radius: 17
                color: AppTheme.selection
                IconGlyph {
                    anchors.centerIn: parent
                    text: "\ue7fd" // person
                    color: AppTheme.primary
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    objectName: "account-name"
                    Layout.fillWidth: true
                    text: sidebar.home.accountName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: AppTheme.text
                }
                Label {
                    objectName: "account-handle"
                    Layout.fillWidth: true
                    text: sidebar.home.accountHandle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    color: AppTheme.mutedText
                }
            }
            IconButton {
                objectName: "home-logout"
                glyph: "\ue9ba" // logout
                tip: "Вийти з акаунта"
                implicitWidth: 38
                enabled: sidebar.home.signOutEnabled
                onClicked: sidebar.home.signOut()
            }
        }
    }

    // Made at its first opening: most runs never open it, and the first
    // chat need not wait for it.
    Loader {
        id: roomMenu
        active: false
        source: "RoomMenu.qml"
        function open(item, roomId, level, x, y) {
            active = true
            roomMenu.item.home = sidebar.home
            roomMenu.item.show(item, roomId, level, x, y)
        }
    }

    Rectangle {
        visible: sidebar.edge
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: AppTheme.divider
    }
}
