import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// One video over the whole window, opened from its tile: a top bar with the
// back control and the participant's name, the picture fitted below. It
// keeps the track it was opened with.
Popup {
    id: page
    objectName: "videoPage"

    property string title
    property QtObject track
    property bool flipped

    function show(name, videoTrack, flip) {
        title = name
        track = videoTrack
        flipped = flip
        open()
    }

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    onClosed: track = null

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
                    objectName: "videoPage-back"
                    glyph: "\ue5c4" // arrow_back
                    tip: "Назад"
                    onClicked: page.close()
                }
                Label {
                    objectName: "videoPage-title"
                    Layout.fillWidth: true
                    text: page.title
                    textFormat: Text.PlainText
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

        // The picture, fitted inside the page without cropping.
        Item {
            id: area
            Layout.fillWidth: true
            Layout.fillHeight: true
            Rectangle {
                objectName: "videoPage-picture"
                anchors.centerIn: parent
                width: Math.min(area.width, area.height * 16 / 9)
                height: width * 9 / 16
                color: "#070C11"
                visible: !video.hasPicture
                IconGlyph {
                    anchors.centerIn: parent
                    text: "\ue04b" // videocam
                    font.pixelSize: 64
                    color: AppTheme.divider
                }
            }
            VideoView {
                id: video
                objectName: "videoPage-video"
                anchors.fill: parent
                track: page.track
                flipped: page.flipped
            }
        }
    }
}
