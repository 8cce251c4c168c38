import QtQuick
import Quillmere

// voice: the call's participant chips and video tiles. Until the call
// exists there is no media room, so the strip is empty and takes no space.
Item {
    id: strip
    objectName: "videoStrip"

    required property HomePageState home

    implicitHeight: 0
}
