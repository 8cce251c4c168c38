import QtQuick
import QtQuick.Window
import QtMultimedia
import Quillmere

// One video track, fitted inside the item without cropping. The track is
// decoded (and sent to us) only while the item is shown; until a picture
// has arrived `hasPicture` is false and the caller's placeholder shows.
// `flipped` mirrors the picture left to right on screen only.
Item {
    id: view
    objectName: "videoView"

    property QtObject track
    property bool flipped
    readonly property bool hasPicture: link.hasPicture
    // The software scene graph cannot draw VideoOutput: paint the pictures.
    readonly property bool painted: GraphicsInfo.api === GraphicsInfo.Software
    readonly property QtObject videoSink: painted ? paintedOutput.videoSink : output.videoSink

    VideoOutput {
        id: output
        objectName: "videoView-output"
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectFit
        visible: link.hasPicture && !view.painted
        transform: Scale {
            origin.x: output.width / 2
            xScale: view.flipped ? -1 : 1
        }
    }

    PaintedVideoView {
        id: paintedOutput
        objectName: "videoView-painted"
        anchors.fill: parent
        visible: link.hasPicture && view.painted
        transform: Scale {
            origin.x: paintedOutput.width / 2
            xScale: view.flipped ? -1 : 1
        }
    }

    VideoTrackLink {
        id: link
        track: view.track
        videoSink: view.videoSink
        shown: view.visible && view.width > 0 && view.height > 0 && view.Window.window !== null
               && view.Window.visibility !== Window.Minimized && view.Window.visibility !== Window.Hidden
        pixelSize: Qt.size(Math.round(view.width * Screen.devicePixelRatio),
                           Math.round(view.height * Screen.devicePixelRatio))
    }
}
