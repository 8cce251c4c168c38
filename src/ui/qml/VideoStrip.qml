pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quillmere

// The call's participant chips, everyone in the media room (the radio
// player too), wrapping onto further lines, and under them, when anyone
// shows video, a sideways scrolling strip of video tiles in the same order.
// Nothing, taking no space, without a media room.
Item {
    id: strip
    objectName: "videoStrip"

    required property HomePageState home
    property VoiceStageState voice: null

    readonly property bool shown: voice !== null && voice.hasRoom
    readonly property color speakingInk: "#55DFC5"

    readonly property bool hasTiles: shown && voice.everyone.videoCount > 0

    implicitHeight: shown ? chips.implicitHeight + 16 + (hasTiles ? tiles.height + 12 : 0) : 0

    Flow {
        id: chips
        objectName: "participantChips"
        visible: strip.shown
        x: 0
        y: 8
        width: strip.width
        spacing: 8

        Repeater {
            model: strip.voice ? strip.voice.everyone : null

            Rectangle {
                id: chip
                objectName: "chip-" + identity

                required property string identity
                required property string label
                required property bool speaking
                required property bool microphone
                readonly property color ink: speaking ? strip.speakingInk : AppTheme.mutedText

                height: 34
                width: Math.min(chipRow.implicitWidth + 24, chips.width)
                radius: 10
                color: AppTheme.card
                border.width: 1
                border.color: speaking ? strip.speakingInk : "transparent"
                Accessible.role: Accessible.StaticText
                Accessible.name: label

                Row {
                    id: chipRow
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    IconGlyph {
                        anchors.verticalCenter: parent.verticalCenter
                        text: chip.microphone ? "\ue029" : "\ue02b" // mic / mic_off
                        font.pixelSize: 16
                        color: chip.ink
                    }
                    Label {
                        objectName: "chip-label"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, chips.width - 24 - 22)
                        text: chip.label
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 13
                        color: AppTheme.text
                    }
                }
            }
        }
    }

    // One delegate per participant, holding that participant's tiles; the
    // list scrolls sideways.
    ListView {
        id: tiles
        objectName: "videoTiles"
        visible: strip.hasTiles
        y: chips.y + chips.implicitHeight + 12
        width: strip.width
        height: 215
        orientation: ListView.Horizontal
        // Tiles scrolled out of sight go, and their videos stop.
        cacheBuffer: 0
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        model: strip.voice ? strip.voice.everyone : null
        ScrollBar.horizontal: ScrollBar {}

        delegate: Row {
            id: participant
            required property string identity
            required property string name
            required property string label
            required property bool person
            required property var videos
            height: tiles.height
            spacing: 12
            rightPadding: videos.length > 0 ? 12 : 0

            Repeater {
                model: participant.videos
                VideoTile {
                    id: tile
                    required property var modelData
                    height: participant.height
                    name: participant.name
                    screen: modelData.screen
                    track: modelData.track
                    flipped: modelData.mirrored
                    hasMenu: participant.person
                    onClicked: strip.voice.openVideo(name, track, flipped)
                    onMenuWanted: (x, y) => personMenu.open(tile, participant.identity, participant.label, x, y)
                }
            }
        }
    }

    // A remote person's sound, from their tile's context menu; made at its
    // first opening.
    Loader {
        id: personMenu
        active: false
        source: "PersonMenu.qml"
        function open(item, identity, name, x, y) {
            active = true
            personMenu.item.show(item, identity, name, x, y)
        }
    }
}
