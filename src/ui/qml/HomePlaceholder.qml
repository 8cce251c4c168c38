import QtQuick
import Quillmere
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// Stand-in for the home screen: who is signed in, the rooms, sign-out.
Page {
    id: page
    objectName: "homeView"
    required property var session
    background: Rectangle { color: AppTheme.background }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 440)
        spacing: 12

        Label {
            objectName: "homeUser"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            font.pixelSize: 22
            elide: Text.ElideRight
            text: (page.session.user.display_name || "") + " · @" + (page.session.user.username || "")
        }
        Label {
            Layout.fillWidth: true
            textFormat: Text.PlainText
            color: AppTheme.mutedText
            wrapMode: Text.Wrap
            text: "Кімнати: " + page.session.rooms.map(r => r.name).join(", ")
        }
        Button {
            objectName: "home-logout"
            text: "Вийти"
            font.capitalization: Font.MixedCase
            onClicked: AppState.signOut()
        }
    }
}
