import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmere

// The sign-in screen: choose the server, then sign in or register with an
// invitation code. The form's state and checks live in LoginPageState.
Page {
    id: page

    required property var session
    readonly property LoginPageState form: form

    background: Rectangle { color: AppTheme.background }
    // Screen readers treat a page as a tab: it says which screen this is.
    Accessible.name: form.register ? "Реєстрація" : "Вхід"

    LoginPageState {
        id: form
        objectName: "loginState"
        session: page.session
    }

    Component.onCompleted: nameField.forceActiveFocus()

    // Keeps the field that takes the keyboard in view when the page scrolls.
    function reveal(item) {
        const top = item.mapToItem(column, 0, 0).y + column.y - 16
        const bottom = top + item.height + 32
        if (top < scroller.contentY)
            scroller.contentY = Math.max(0, top)
        else if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(scroller.contentHeight - scroller.height, bottom - scroller.height)
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 32)
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        clip: true
        ScrollBar.vertical: ScrollBar { policy: scroller.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

        ColumnLayout {
            id: column
            width: Math.min(440, scroller.width - 40)
            x: (scroller.width - width) / 2
            y: 16 + Math.max(0, (scroller.height - 32 - implicitHeight) / 2)
            spacing: 18

            // Header
            ColumnLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 6
                spacing: 4

                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "\uebeb" // spatial_audio
                    font.family: AppTheme.iconFont
                    font.pixelSize: 64
                    color: AppTheme.primary
                    Accessible.ignored: true
                }
                Label {
                    objectName: "login-title"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Quillmere"
                    font.pixelSize: 32
                    font.weight: Font.Normal
                    color: AppTheme.text
                    Accessible.role: Accessible.Heading
                }
                Label {
                    objectName: "login-subtitle"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: form.register ? "Створити свій акаунт" : "Твоя команда. Твій сервер."
                    font.pixelSize: 14
                    color: AppTheme.mutedText
                }
            }

            // Server: a row until the user asks to change it, then a field.
            Rectangle {
                objectName: "login-server-row"
                visible: !form.editServer
                Layout.fillWidth: true
                implicitHeight: 56
                radius: AppTheme.fieldRadius
                color: AppTheme.fieldFill
                border.width: 1
                border.color: AppTheme.fieldBorder

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: AppTheme.fieldPadding
                    anchors.rightMargin: 4
                    spacing: 12

                    Label {
                        text: "\ue875" // dns
                        font.family: AppTheme.iconFont
                        font.pixelSize: 22
                        color: AppTheme.mutedText
                        Accessible.ignored: true
                    }
                    Label {
                        objectName: "login-server-text"
                        Layout.fillWidth: true
                        text: form.server
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 15
                        color: AppTheme.text
                    }
                    IconButton {
                        objectName: "login-server-edit"
                        glyph: "\ue3c9" // edit
                        tip: "Змінити сервер"
                        enabled: !form.busy
                        onClicked: {
                            form.changeServer()
                            serverField.forceActiveFocus()
                        }
                    }
                }
            }

            AppTextField {
                id: serverField
                objectName: "login-server"
                visible: form.editServer
                Layout.fillWidth: true
                label: "HTTPS-адреса сервера"
                text: form.server
                error: form.serverError
                enabled: !form.busy
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onTextEdited: form.server = text
                onAccepted: nameField.forceActiveFocus()
                onActiveFocusChanged: if (activeFocus) page.reveal(this)
            }

            // Login and chat name: side by side when registering on a wide page.
            GridLayout {
                id: names
                objectName: "login-names"
                Layout.fillWidth: true
                columns: form.register && page.width >= 480 ? 2 : 1
                columnSpacing: 12
                rowSpacing: 18

                AppTextField {
                    id: nameField
                    objectName: "login-name"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    label: "Логін"
                    text: form.username
                    error: form.usernameError
                    enabled: !form.busy
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhPreferLatin
                    onTextEdited: form.username = text
                    onAccepted: (form.register ? displayNameField : passwordField).forceActiveFocus()
                    onActiveFocusChanged: if (activeFocus) page.reveal(this)
                }
                AppTextField {
                    id: displayNameField
                    objectName: "login-display-name"
                    visible: form.register
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    label: "Ім’я в чаті · необов’язково"
                    text: form.displayName
                    error: form.displayNameError
                    enabled: !form.busy
                    onTextEdited: form.displayName = text
                    onAccepted: passwordField.forceActiveFocus()
                    onActiveFocusChanged: if (activeFocus) page.reveal(this)
                }
            }

            AppTextField {
                id: passwordField
                objectName: "login-password"
                Layout.fillWidth: true
                label: "Пароль"
                helper: form.register ? "Від 12 символів" : ""
                text: form.password
                error: form.passwordError
                enabled: !form.busy
                echoMode: form.showPassword ? TextInput.Normal : TextInput.Password
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                                  | (form.showPassword ? 0 : Qt.ImhHiddenText)
                trailingWidth: eye.width
                onTextEdited: form.password = text
                onAccepted: form.register ? inviteField.forceActiveFocus() : form.submit()
                onActiveFocusChanged: if (activeFocus) page.reveal(this)

                IconButton {
                    id: eye
                    objectName: "login-password-toggle"
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    y: (passwordField.boxHeight - height) / 2
                    // A click keeps the keyboard in the password field.
                    focusPolicy: Qt.TabFocus
                    glyph: form.showPassword ? "\ue8f5" /* visibility_off */ : "\ue8f4" /* visibility */
                    tip: form.showPassword ? "Приховати пароль" : "Показати пароль"
                    onClicked: form.showPassword = !form.showPassword
                }
            }

            AppTextField {
                id: inviteField
                objectName: "login-invite"
                visible: form.register
                Layout.fillWidth: true
                label: "Код запрошення"
                helper: "Код надає власник сервера"
                text: form.inviteCode
                error: form.inviteCodeError
                enabled: !form.busy
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData | Qt.ImhHiddenText
                onTextEdited: form.inviteCode = text
                onAccepted: form.submit()
                onActiveFocusChanged: if (activeFocus) page.reveal(this)
            }

            // Qt 6.4's Text resets its accessible role to StaticText once a
            // screen reader connects, so the alert role sits on a wrapper.
            Item {
                objectName: "login-error"
                visible: errorText.text !== ""
                Layout.fillWidth: true
                implicitHeight: errorText.implicitHeight
                // A changed name of an alert is what screen readers announce.
                Accessible.role: Accessible.AlertMessage
                Accessible.name: errorText.text

                Label {
                    id: errorText
                    objectName: "login-error-text"
                    width: parent.width
                    text: form.errorLine
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: AppTheme.warning
                    font.pixelSize: 14
                    Accessible.ignored: true
                }
            }

            FilledButton {
                objectName: "login-submit"
                Layout.fillWidth: true
                Layout.preferredHeight: 46
                Layout.topMargin: 4
                text: form.busy ? "З’єднання…" : form.register ? "Створити акаунт" : "Увійти"
                enabled: !form.busy
                onClicked: form.submit()
            }

            Button {
                objectName: "login-mode"
                Layout.alignment: Qt.AlignHCenter
                flat: true
                highlighted: true
                font.capitalization: Font.MixedCase
                text: form.register ? "Уже є акаунт" : "Реєстрація за запрошенням"
                Accessible.name: text
                enabled: !form.busy
                onClicked: form.toggleMode()
            }
        }
    }
}
