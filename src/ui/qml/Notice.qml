import QtQuick
import QtQuick.Controls

// A brief notice at the foot of the window: one text, no action, gone after
// a few seconds. Screen readers announce it as an alert.
Rectangle {
    id: notice

    readonly property alias text: label.text

    function show(message) {
        label.text = message
        visible = true
        timer.restart()
    }

    visible: false
    width: Math.min(parent.width - 32, Math.max(240, label.implicitWidth + 40), 560)
    height: label.implicitHeight + 28
    radius: 8
    color: "#DCE4EC"

    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text

    Label {
        id: label
        objectName: "notice-text"
        anchors.fill: parent
        anchors.margins: 14
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 14
        color: "#17212B"
        Accessible.ignored: true
    }

    Timer {
        id: timer
        interval: 4000
        onTriggered: notice.visible = false
    }
}
