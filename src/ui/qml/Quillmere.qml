import QtQuick
import Quillmere
import QtQuick.Controls
import QtQuick.Controls.Material

// The root view: a progress indicator until the saved sign-in has been
// tried, then the sign-in screen or the home screen.
ApplicationWindow {
    id: window
    width: 1100
    height: 720
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    // "(3) Quillmere" while messages that notify are unread.
    title: AppState.alerts.windowTitle

    Material.theme: Material.Dark
    Material.accent: AppTheme.primary
    Material.primary: AppTheme.background
    Material.background: AppTheme.background
    Material.foreground: AppTheme.text
    font.family: AppTheme.fontFamily

    readonly property var session: AppState.session

    Component.onCompleted: AppState.start()
    onClosing: AppState.shutdown()

    Loader {
        id: rootView
        objectName: "rootView"
        anchors.fill: parent
        sourceComponent: !window.session.restored ? restoringView
                         : !window.session.signedIn ? signInView
                         : homeView
    }

    Component {
        id: restoringView
        Item {
            objectName: "restoringView"
            BusyIndicator {
                anchors.centerIn: parent
                running: true
            }
        }
    }

    Component {
        id: signInView
        LoginPage {
            objectName: "signInView"
            session: window.session
        }
    }

    Component {
        id: homeView
        HomePage {
            session: window.session
            call: AppState.call
        }
    }

    // Brief notices at the foot of the window.
    ToolTip {
        id: notice
        objectName: "notice"
        x: (window.width - width) / 2
        y: window.height - height - 24
        timeout: 4000
        // Its text may come from outside (a failure's message): never markup.
        contentItem: Text {
            text: notice.text
            textFormat: Text.PlainText
            font: notice.font
            wrapMode: Text.Wrap
            color: notice.Material.foreground
        }
    }
    Connections {
        target: AppState
        function onNotice(text) { notice.show(text) }
    }

    Binding {
        target: AppState.alerts
        property: "windowActive"
        value: window.active
    }
    Connections {
        target: AppState.alerts
        // The taskbar button flashes until the window is activated.
        function onAttentionWanted() { window.alert(0) }
        // A notification was clicked.
        function onRoomRequested(roomId) {
            window.show()
            window.raise()
            window.requestActivate()
            if (rootView.item && rootView.item.home)
                rootView.item.home.openRoom(roomId)
        }
    }
}
