import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmere

// The home screen. From 850 pixels of width everything sits side by side
// (from 1180 with a column on the right); narrower windows show one region
// at a time with a navigation bar. The screen's state lives in `home`, which
// stays while the arrangement changes.
Page {
    id: page
    objectName: "homeView"

    required property Session session
    required property Call call

    readonly property HomePageState home: home
    readonly property VoiceStageState voice: voice
    // The controls at the foot of the arrangement shown (call bar, and the
    // navigation bar of narrow windows): notices sit just above them.
    property real footHeight: 0

    background: Rectangle { color: AppTheme.background }
    // Screen readers treat a page as a tab: it says the title shown in the
    // header or the title bar.
    Accessible.name: home.wide ? home.title : home.barTitle

    HomePageState {
        id: home
        objectName: "homeState"
        session: page.session
        call: page.call
        availableWidth: page.width
        onNotice: (text) => notice.show(text)
        onPeopleReady: peopleDialog.open()
        onAudioSettingsRequested: audioSettingsPage.open()
    }

    // The other rooms are looked at once the screen is on display, so the
    // first chat is not kept waiting for them.
    Connections {
        target: page.Window.window
        enabled: target !== null
        function onFrameSwapped() {
            enabled = false
            home.firstFrameShown()
        }
    }

    // The keyboard: Ctrl+K finds a room or a person, Alt+Up and Alt+Down
    // go to the previous and next room, with Shift to the previous and next
    // unread one. A printable key no control took goes to the composer.
    Shortcut {
        sequence: "Ctrl+K"
        onActivated: switcher.open()
    }
    Shortcut {
        sequence: "Alt+Up"
        onActivated: home.stepRoom(-1, false)
    }
    Shortcut {
        sequence: "Alt+Down"
        onActivated: home.stepRoom(1, false)
    }
    Shortcut {
        sequence: "Alt+Shift+Up"
        onActivated: home.stepRoom(-1, true)
    }
    Shortcut {
        sequence: "Alt+Shift+Down"
        onActivated: home.stepRoom(1, true)
    }
    Keys.onPressed: (event) => event.accepted = home.typeToCompose(event.text, event.modifiers)

    // Narrow windows show the chat only on its own destination.
    Binding {
        target: AppState.alerts
        property: "chatShown"
        value: home.wide || home.tab === 1
    }

    VoiceStageState {
        id: voice
        objectName: "voiceState"
        home: home
        onVideoOpened: (name, track, flipped) => videoPage.show(name, track, flipped)
    }

    Loader {
        id: arrangement
        objectName: "arrangement"
        anchors.fill: parent
        sourceComponent: home.wide ? wideArrangement : narrowArrangement
    }

    Component {
        id: wideArrangement

        RowLayout {
            objectName: "wideArrangement"
            spacing: 0

            Sidebar {
                Layout.preferredWidth: 236
                Layout.fillHeight: true
                home: page.home
                edge: true
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                // Header
                Item {
                    objectName: "header"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 85

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 24
                        anchors.rightMargin: 16
                        spacing: 14

                        IconGlyph {
                            text: "\ue9ef" // tag
                            font.pixelSize: 28
                            color: AppTheme.primary
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                objectName: "home-title"
                                Layout.fillWidth: true
                                text: home.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: 22
                                font.weight: Font.Bold
                                color: AppTheme.text
                                Accessible.role: Accessible.Heading
                            }
                            Label {
                                Layout.fillWidth: true
                                text: "Голос, розмови та спільний ефір"
                                elide: Text.ElideRight
                                font.pixelSize: 13
                                color: AppTheme.mutedText
                            }
                        }
                        IconButton {
                            objectName: "home-radio"
                            visible: !home.extraWide
                            glyph: "\ue03e" // radio
                            tip: "Радіорубка"
                            onClicked: radioSheet.open()
                        }
                        IconButton {
                            objectName: "home-people"
                            glyph: "\ue0ca" // chat_bubble
                            tip: "Особистий чат"
                            onClicked: home.people()
                        }
                    }

                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: AppTheme.divider
                    }
                }

                // The chat, and on extra-wide windows the inspector column.
                // Anchors rather than a layout: Qt 6.4's RowLayout can keep
                // the room of a child hidden during a resize.
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    ChatPane {
                        anchors.left: parent.left
                        anchors.right: home.extraWide ? inspectorLine.left : parent.right
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        home: page.home
                        voice: page.voice
                        showMedia: true
                    }

                    Rectangle {
                        id: inspectorLine
                        visible: home.extraWide
                        anchors.right: inspector.left
                        width: 1
                        height: parent.height
                        color: AppTheme.divider
                    }

                    Loader {
                        id: inspector
                        active: home.extraWide
                        visible: active
                        anchors.right: parent.right
                        width: 330
                        height: parent.height
                        sourceComponent: Inspector {
                            home: page.home
                            voice: page.voice
                        }
                    }
                }

                CallBar {
                    id: wideCallBar
                    Layout.fillWidth: true
                    home: page.home
                }
            }

            Binding {
                target: page
                property: "footHeight"
                value: wideCallBar.height
            }
        }
    }

    Component {
        id: narrowArrangement

        ColumnLayout {
            objectName: "narrowArrangement"
            spacing: 0

            // Title bar
            Rectangle {
                objectName: "titleBar"
                Layout.fillWidth: true
                Layout.preferredHeight: 60
                color: AppTheme.background

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 8
                    spacing: 8
                    Label {
                        objectName: "home-title"
                        Layout.fillWidth: true
                        text: home.barTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 20
                        font.weight: Font.Bold
                        color: AppTheme.text
                        Accessible.role: Accessible.Heading
                    }
                    IconButton {
                        objectName: "home-people"
                        glyph: "\ue266" // add_comment
                        tip: "Особистий чат"
                        onClicked: home.people()
                    }
                }

                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: AppTheme.divider
                }
            }

            Loader {
                objectName: "destination"
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: home.tab === 0 ? roomsDestination
                                 : home.tab === 2 ? stageDestination
                                 : home.tab === 3 ? musicDestination
                                 : chatDestination
            }

            CallBar {
                id: narrowCallBar
                visible: home.tab !== 0 && home.bottomInset === 0
                Layout.fillWidth: true
                home: page.home
            }

            NavigationBar {
                id: navigationBar
                Layout.fillWidth: true
                Layout.preferredHeight: 68
                home: page.home
            }

            Binding {
                target: page
                property: "footHeight"
                value: (narrowCallBar.visible ? narrowCallBar.height : 0) + navigationBar.height
            }
        }
    }

    Component {
        id: roomsDestination
        Sidebar {
            home: page.home
        }
    }
    Component {
        id: chatDestination
        Item {
            ChatPane {
                anchors.fill: parent
                anchors.margins: 4
                home: page.home
                showMedia: false
            }
        }
    }
    Component {
        id: stageDestination
        VoiceStage {
            home: page.home
            voice: page.voice
        }
    }
    Component {
        id: musicDestination
        MusicPanel {
            home: page.home
        }
    }

    // The dialogs and pages over the screen are made when first opened and
    // kept from then on: none of them is seen at start, and making them all
    // would delay the first chat.
    Loader {
        id: peopleDialog
        active: false
        sourceComponent: PeopleDialog {
            home: page.home
        }
        function open() {
            active = true
            item.open()
        }
    }

    Loader {
        id: switcher
        active: false
        sourceComponent: QuickSwitcher {
            home: page.home
        }
        function open() {
            active = true
            item.open()
        }
    }

    Loader {
        id: radioSheet
        active: false
        sourceComponent: RadioSheet {
            home: page.home
        }
        function open() {
            active = true
            item.open()
        }
    }

    Loader {
        id: videoPage
        active: false
        sourceComponent: VideoPage {}
        function show(name, track, flipped) {
            active = true
            item.show(name, track, flipped)
        }
    }

    Loader {
        id: audioSettingsPage
        readonly property bool shown: item !== null && item.visible
        active: false
        sourceComponent: AudioSettingsPage {
            call: page.call
        }
        function open() {
            active = true
            item.open()
        }
    }

    // Over everything, the full-window pages and dialogs included; above the
    // voice controls, so a voice failure's notice never hides them. Over a
    // full-window page nothing of the screen's foot shows.
    Notice {
        id: notice
        objectName: "home-notice"
        parent: Overlay.overlay
        z: 1000
        x: (parent.width - width) / 2
        y: parent.height - height - (audioSettingsPage.shown ? 24 : page.footHeight + 16)
    }
}
