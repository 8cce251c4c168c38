import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// One camera or screen share of the call: the picture over a caption with
// the kind of video, the participant's name as the media server gives it
// (plain, cut short) and the full-screen mark. The whole card is one button:
// it opens the video on a page of its own.
AbstractButton {
    id: tile
    objectName: "videoTile"

    property string name
    property bool screen
    // The media room's video track, shown in `picture`.
    property QtObject track
    // Our own camera, shown as in a mirror.
    property bool flipped
    // A remote person's tile offers that person's sound menu (right click,
    // the menu key or Shift+F10): `menuWanted` asks for it at a point of
    // the tile.
    property bool hasMenu

    signal menuWanted(real x, real y)

    Keys.onMenuPressed: if (hasMenu) menuWanted(width / 2, height / 2)
    Keys.onPressed: (event) => {
        if (hasMenu && event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            menuWanted(width / 2, height / 2)
            event.accepted = true
        }
    }
    // Taken here on every tile: Qt 6.4's AbstractButton is clicked by any
    // button, so a right click would open the video (a TapHandler would
    // not stop it).
    MouseArea {
        anchors.fill: parent
        z: 1
        acceptedButtons: Qt.RightButton
        onClicked: (mouse) => {
            if (tile.hasMenu)
                tile.menuWanted(mouse.x, mouse.y)
        }
    }

    width: 330
    padding: 0
    Accessible.role: Accessible.Button
    Accessible.name: name

    background: Rectangle {
        radius: AppTheme.cardRadius
        color: tile.down ? AppTheme.pressed : tile.hovered ? AppTheme.hover : AppTheme.card
        border.width: tile.visualFocus ? 2 : 1
        border.color: tile.visualFocus ? AppTheme.text : AppTheme.divider
    }

    contentItem: Item {
        clip: true

        Rectangle {
            id: picture
            objectName: "videoTile-picture"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: caption.top
            anchors.margins: 1
            radius: AppTheme.cardRadius - 1
            color: "#070C11"
            // The kind of video, until its picture arrives.
            IconGlyph {
                anchors.centerIn: parent
                visible: !video.hasPicture
                text: tile.screen ? "\ue0e2" : "\ue04b" // screen_share / videocam
                font.pixelSize: 40
                color: AppTheme.divider
            }
            VideoView {
                id: video
                objectName: "videoTile-video"
                anchors.fill: parent
                track: tile.track
                flipped: tile.flipped
            }
        }

        RowLayout {
            id: caption
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            height: 40
            spacing: 8
            IconGlyph {
                objectName: "videoTile-kind"
                text: tile.screen ? "\ue0e2" : "\ue04b" // screen_share / videocam
                font.pixelSize: 18
                color: AppTheme.primary
            }
            Label {
                objectName: "videoTile-name"
                Layout.fillWidth: true
                text: tile.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                color: AppTheme.text
            }
            IconGlyph {
                text: "\ue5d0" // fullscreen
                font.pixelSize: 18
            }
        }
    }
}
