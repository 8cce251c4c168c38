import QtQuick
import Quillmere

// voice: the call's participant chips and video tiles (`home.call.room`).
// For now it is the strip without a media room: empty, taking no space.
Item {
    id: strip
    objectName: "videoStrip"

    required property HomePageState home

    implicitHeight: 0
}
