import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmere

// The selected room's messages and the composer. From the top: the video
// area (when there is room for it), the session's error line, the messages
// or the empty state, and the composer row.
Item {
    id: pane
    objectName: "chatPane"

    required property HomePageState home
    // Wide windows may show the call's video above the messages.
    property bool showMedia: true
    // The call's participants, for the video area.
    property VoiceStageState voice: null

    readonly property var session: home.session
    readonly property ChatPaneState chat: chat

    ChatPaneState {
        id: chat
        objectName: "chatState"
        home: pane.home
        showMedia: pane.showMedia
        availableHeight: pane.height
        atTop: messages.atYBeginning
        active: pane.visible && pane.Window.active
        onComposerWanted: Qt.callLater(pane.focusComposer)
    }

    function focusComposer() {
        if (field.enabled)
            field.forceActiveFocus()
    }

    Component.onCompleted: focusComposer()

    // A printable key no other control took lands in the composer.
    Connections {
        target: pane.home
        function onComposerTyped(text) {
            if (!field.enabled)
                return
            field.forceActiveFocus()
            field.insert(field.cursorPosition, text)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Flickable {
            id: videoArea
            objectName: "videoArea"
            visible: chat.videoArea
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(chat.videoMaxHeight, strip.implicitHeight)
            contentWidth: width
            contentHeight: strip.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {}

            // Lined up with the messages.
            VideoStrip {
                id: strip
                x: 20
                width: videoArea.width - 40
                home: pane.home
                voice: pane.voice
            }
        }

        // Qt 6.4's Text drops its accessible role once a screen reader
        // connects, so the alert role sits on a wrapper.
        Item {
            objectName: "chat-error"
            visible: errorLabel.text !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 8
            Layout.bottomMargin: 4
            implicitHeight: errorLabel.implicitHeight
            Accessible.role: Accessible.AlertMessage
            Accessible.name: errorLabel.text

            Label {
                id: errorLabel
                objectName: "chat-error-text"
                width: parent.width
                text: pane.session ? pane.session.error : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: AppTheme.warning
                Accessible.ignored: true
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: messages
                objectName: "messageList"
                anchors.fill: parent
                visible: chat.hasMessages
                model: chat.rows
                // Row 0, the newest message, sits at the bottom; older pages
                // grow the list upwards without moving what is in view.
                verticalLayoutDirection: ListView.BottomToTop
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                clip: true
                ScrollBar.vertical: ScrollBar {}

                // Resting at the bottom, the list follows new messages; scrolled
                // up, it keeps what is in view. Rows inserted out of view leave
                // contentY alone, so it still tells where the user left it.
                // A change of the list's own height (the window, the composer
                // or the call bar) moves contentY too, and is not the user
                // scrolling away: a pinned list stays pinned. Scrolled up, the
                // room's place is kept for when it is chosen again.
                property real pinnedHeight: height
                onContentYChanged: {
                    if (height !== pinnedHeight) {
                        pinnedHeight = height
                        if (chat.pinned)
                            Qt.callLater(repin)
                        return
                    }
                    chat.pinned = atYEnd
                    if (!chat.pinned)
                        keepPlace()
                }
                onCountChanged: if (chat.pinned) positionViewAtBeginning()
                // Later, unless the user has scrolled away meanwhile.
                function repin() {
                    if (chat.pinned)
                        positionViewAtBeginning()
                }

                // Where a row made for the list ends, in the list's content;
                // typed, so the compiled code reads it as an item.
                function bottomOf(shown: Item): real {
                    return shown.y + shown.height
                }

                // The row at the bottom edge, and how far it reaches below it.
                function keepPlace() {
                    const edge = contentY + height
                    const row = indexAt(width / 2, edge - 1)
                    if (row >= 0 && itemAtIndex(row) !== null)
                        chat.keepPlace(row, bottomOf(itemAtIndex(row)) - edge)
                }

                Connections {
                    target: chat
                    function onPlaceRestored(row, below) {
                        messages.positionViewAtIndex(row, ListView.Contain)
                        if (messages.itemAtIndex(row) === null)
                            return
                        const top = messages.originY
                        const bottom = messages.originY + messages.contentHeight - messages.height
                        const wanted = messages.bottomOf(messages.itemAtIndex(row)) - messages.height - below
                        messages.contentY = Math.max(top, Math.min(bottom, wanted))
                    }
                }

                delegate: MessageRow {
                    width: ListView.view.width
                }

                // At the top end of the list, after the oldest message.
                footer: Item {
                    width: ListView.view.width
                    height: pane.session.hasOlder ? olderButton.implicitHeight + 12 : 0
                    Button {
                        id: olderButton
                        objectName: "olderButton"
                        anchors.centerIn: parent
                        visible: pane.session.hasOlder
                        flat: true
                        highlighted: true
                        font.capitalization: Font.MixedCase
                        text: "Попередні повідомлення"
                        Accessible.name: text
                        onClicked: chat.loadOlder()
                    }
                }
            }

            // Back to the newest message, over the foot of the list: the
            // pill counts what came meanwhile, the smaller button shows
            // when nothing did. A click leaves the keyboard where it was.
            Button {
                id: pill
                objectName: "newMessagesPill"
                visible: chat.pillShown
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                leftPadding: 14
                rightPadding: 18
                topPadding: 8
                bottomPadding: 8
                topInset: 0
                bottomInset: 0
                focusPolicy: Qt.TabFocus
                text: chat.newText
                Accessible.name: text
                onClicked: messages.positionViewAtBeginning()

                contentItem: Row {
                    spacing: 8
                    IconGlyph {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\ue5db" // arrow_downward
                        font.pixelSize: 18
                        color: AppTheme.inkOnAccent
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: pill.text
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: AppTheme.inkOnAccent
                    }
                }
                background: Rectangle {
                    implicitHeight: 36
                    radius: height / 2
                    color: pill.down ? Qt.darker(AppTheme.primary, 1.15)
                           : pill.hovered ? Qt.lighter(AppTheme.primary, 1.08)
                           : AppTheme.primary
                    border.width: pill.visualFocus ? 2 : 0
                    border.color: AppTheme.text
                }
            }

            Button {
                id: latest
                objectName: "latestButton"
                visible: chat.latestShown
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                leftPadding: 10
                rightPadding: 14
                topPadding: 5
                bottomPadding: 5
                topInset: 0
                bottomInset: 0
                focusPolicy: Qt.TabFocus
                text: "До останніх"
                Accessible.name: text
                onClicked: messages.positionViewAtBeginning()

                contentItem: Row {
                    spacing: 6
                    IconGlyph {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\ue5db" // arrow_downward
                        font.pixelSize: 16
                        color: AppTheme.primary
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: latest.text
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: AppTheme.text
                    }
                }
                background: Rectangle {
                    implicitHeight: 28
                    radius: height / 2
                    color: latest.down ? AppTheme.pressed : latest.hovered ? AppTheme.hover : AppTheme.card
                    border.width: latest.visualFocus ? 2 : 1
                    border.color: latest.visualFocus ? AppTheme.primary : AppTheme.fieldBorder
                }
            }

            ColumnLayout {
                objectName: "chat-empty"
                anchors.centerIn: parent
                width: Math.min(parent.width - 40, 360)
                visible: !chat.hasMessages
                spacing: 0

                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 68
                    implicitHeight: 68
                    radius: 20
                    color: AppTheme.card
                    border.width: 1
                    border.color: AppTheme.fieldBorder
                    IconGlyph {
                        anchors.centerIn: parent
                        text: "\ue766" // waving_hand
                        font.pixelSize: 34
                        color: AppTheme.primary
                    }
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 18
                    text: "Розмова починається тут"
                    font.pixelSize: 18
                    font.weight: Font.Bold
                    color: AppTheme.text
                }
                Label {
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Напиши команді, увімкни голос\nабо поділися улюбленим треком."
                    font.pixelSize: 14
                    lineHeight: 1.2
                    color: AppTheme.mutedText
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 12
            spacing: 10

            Rectangle {
                id: box
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                implicitHeight: Math.min(field.implicitHeight, field.maxHeight)
                radius: 22
                color: AppTheme.fieldFill
                opacity: field.enabled ? 1 : 0.55
                border.width: 1
                border.color: field.activeFocus ? AppTheme.primary : AppTheme.fieldBorder

                ScrollView {
                    id: scroller
                    anchors.fill: parent
                    anchors.rightMargin: 4
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                    TextArea {
                        id: field
                        objectName: "composer"

                        // Grows with its text up to five lines, then scrolls.
                        readonly property real maxHeight: 5 * lineMetrics.lineSpacing + topPadding + bottomPadding

                        placeholderText: "Напиши повідомлення…"
                        placeholderTextColor: AppTheme.mutedText
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        enabled: pane.home.roomSelected
                        selectByMouse: true
                        font.pixelSize: 15
                        color: AppTheme.text
                        selectionColor: AppTheme.selectionStrong
                        selectedTextColor: AppTheme.text
                        leftPadding: 18
                        rightPadding: 14
                        topPadding: 11
                        bottomPadding: 11
                        background: null
                        inputMethodHints: Qt.ImhMultiLine
                        Accessible.name: placeholderText

                        FontMetrics {
                            id: lineMetrics
                            font: field.font
                        }

                        // Enter sends; the rules (Shift, the keypad, input
                        // method composition) live in the screen's state.
                        Keys.onPressed: (event) => {
                            event.accepted = pane.home.composerKey(event.key, event.modifiers, event.isAutoRepeat,
                                                                   field.preeditText !== "")
                        }
                        // Escape brings the newest message back into view.
                        Keys.onEscapePressed: (event) => {
                            event.accepted = !chat.pinned && chat.hasMessages
                            if (event.accepted)
                                messages.positionViewAtBeginning()
                        }
                        // Tab moves on instead of typing a tab.
                        Keys.onTabPressed: (event) => nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        Keys.onBacktabPressed: (event) => nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        onTextChanged: pane.home.composer = text
                        Component.onCompleted: {
                            text = pane.home.composer
                            cursorPosition = length
                        }
                        Connections {
                            target: pane.home
                            // A draft shown, the text cleared after sending,
                            // or input over the limit refused.
                            function onComposerChanged() {
                                if (field.text !== pane.home.composer) {
                                    field.text = pane.home.composer
                                    field.cursorPosition = field.length
                                }
                            }
                        }
                    }
                }
            }

            Button {
                id: sendButton
                objectName: "send"
                Layout.alignment: Qt.AlignBottom
                implicitWidth: 44
                implicitHeight: implicitWidth
                padding: 0
                topInset: 0
                bottomInset: 0
                leftInset: 0
                rightInset: 0
                // A click leaves the keyboard in the composer.
                focusPolicy: Qt.TabFocus
                enabled: !pane.session.sending
                onClicked: pane.home.send()

                ToolTip.text: "Надіслати"
                ToolTip.visible: hovered || visualFocus
                ToolTip.delay: 500
                Accessible.name: "Надіслати"
                Accessible.description: "Надіслати"

                contentItem: IconGlyph {
                    objectName: "send-icon"
                    text: pane.session.sending ? "\ue88b" /* hourglass_empty */ : "\ue163" /* send */
                    font.pixelSize: 21
                    color: sendButton.enabled ? AppTheme.inkOnAccent : AppTheme.mutedText
                }
                background: Rectangle {
                    radius: width / 2
                    color: !sendButton.enabled ? AppTheme.fieldBorder
                           : sendButton.down ? Qt.darker(AppTheme.primary, 1.15)
                           : sendButton.hovered ? Qt.lighter(AppTheme.primary, 1.08)
                           : AppTheme.primary
                    border.width: sendButton.visualFocus ? 2 : 0
                    border.color: AppTheme.text
                }
            }
        }
    }
}
