import QtQuick
import QtQuick.Window
import QtMultimedia
import Quillmere

// One video track, fitted inside the item without cropping. The track is
// decoded (and sent to us) only while the item is shown; until a picture
// has arrived `hasPicture` is false and the caller's placeholder shows.
Item {
    id: view
    objectName: "videoView"

    property QtObject track
    readonly property bool hasPicture: link.hasPicture
    property alias videoSink: output.videoSink

    VideoOutput {
        id: output
        objectName: "videoView-output"
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectFit
        visible: link.hasPicture
    }

    VideoTrackLink {
        id: link
        track: view.track
        videoSink: output.videoSink
        shown: view.visible && view.width > 0 && view.height > 0 && view.Window.window !== null
               && view.Window.visibility !== Window.Minimized && view.Window.visibility !== Window.Hidden
        pixelSize: Qt.size(Math.round(view.width * Screen.devicePixelRatio),
                           Math.round(view.height * Screen.devicePixelRatio))
    }
}
