import QtQuick
import QtQuick.Controls
import Quillmere

// One message: avatar letter, name and time, and the body as selectable
// text whose http and https addresses are links (the HTML comes from
// ChatLinks: nothing of the message itself is markup). Every message has the
// same layout; nothing is grouped. Plain positioners rather than layouts:
// rows are made while the list scrolls. The first new message has the "new"
// line above it, in its own height.
Item {
    id: row

    required property string initial
    required property string displayName
    required property string time
    required property string body
    required property string bodyHtml
    required property bool linked
    required property bool newDivider

    readonly property real dividerHeight: newDivider ? divider.height : 0

    implicitHeight: dividerHeight + Math.max(avatar.height + 4, column.implicitHeight) + 14

    // The menu of the message, made when it opens: "copy text", and "copy
    // link" when it opened over a link (or, from the keyboard, at one).
    function openMenu(x, y, link) {
        menuComponent.createObject(row, { link: link, messageText: row.body, atX: x, atY: y })
    }
    function openMenuFromKeyboard() {
        const at = bodyText.positionToRectangle(bodyText.selectionStart)
        let link = bodyText.linkAt(at.x + 1, at.y + at.height / 2)
        if (link === "")
            link = ChatLinks.soleLink(row.body)
        const place = bodyText.mapToItem(row, at.x, at.y + at.height)
        openMenu(place.x, place.y, link)
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => {
            const inBody = bodyText.mapFromItem(row, point.position)
            const overBody = inBody.x >= 0 && inBody.y >= 0 && inBody.x < bodyText.width && inBody.y < bodyText.height
            row.openMenu(point.position.x, point.position.y, overBody ? bodyText.linkAt(inBody.x, inBody.y) : "")
        }
    }

    Component {
        id: menuComponent
        Menu {
            id: menu
            objectName: "message-menu"
            property string link
            property string messageText
            property real atX
            property real atY
            // As wide as its widest entry: the style's fixed width would cut
            // "Копіювати посилання" short.
            width: Math.max(implicitWidth, leftPadding + rightPadding
                            + Math.max(copyText.implicitWidth, copyLink.visible ? copyLink.implicitWidth : 0))
            Component.onCompleted: popup(atX, atY)
            onClosed: destroy()
            MenuItem {
                id: copyText
                objectName: "message-copy-text"
                text: "Копіювати текст"
                Accessible.name: text
                onTriggered: ChatLinks.copy(menu.messageText)
            }
            MenuItem {
                id: copyLink
                objectName: "message-copy-link"
                visible: menu.link !== ""
                height: visible ? implicitHeight : 0
                text: "Копіювати посилання"
                Accessible.name: text
                onTriggered: ChatLinks.copy(menu.link)
            }
        }
    }

    // Made only for the row that has it: rows are made while the list scrolls.
    Loader {
        id: divider
        active: row.newDivider
        visible: active
        width: row.width
        height: 22
        sourceComponent: Item {
            objectName: "message-new-divider"
            Accessible.role: Accessible.Separator
            Accessible.name: dividerLabel.text

            Rectangle {
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                width: dividerLabel.x - x - 8
                height: 1
                color: AppTheme.primary
            }
            Label {
                id: dividerLabel
                x: parent.width - width - 20
                anchors.verticalCenter: parent.verticalCenter
                text: "Нові"
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: AppTheme.primary
                Accessible.ignored: true
            }
        }
    }

    Rectangle {
        id: avatar
        x: 20
        y: row.dividerHeight + 9
        width: 32
        height: 32
        radius: 16
        color: AppTheme.selection
        Label {
            objectName: "message-initial"
            anchors.centerIn: parent
            text: row.initial
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: AppTheme.primary
        }
    }

    Column {
        id: column
        x: 64
        y: row.dividerHeight + 7
        width: row.width - x - 20
        spacing: 2

        // Name and time wrap onto two lines when both do not fit.
        Flow {
            width: parent.width
            spacing: 10
            Label {
                id: nameLabel
                objectName: "message-name"
                width: Math.min(implicitWidth, parent.width)
                text: row.displayName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: AppTheme.text
            }
            Label {
                objectName: "message-time"
                height: nameLabel.height
                verticalAlignment: Text.AlignVCenter
                text: row.time
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: AppTheme.mutedText
            }
        }

        TextEdit {
            id: bodyText
            objectName: "message-body"

            // The link under the mouse, from linkHovered: hoveredLink alone
            // would ask for the cursor's position on every read.
            property string hoveredHref: ""

            width: parent.width
            // Links in the accent colour; the HTML is the body's structure
            // only. Without a link, plain text: it lays out faster.
            text: row.linked ? "<style>a { color: " + AppTheme.primary + "; }</style>" + row.bodyHtml : row.body
            textFormat: row.linked ? TextEdit.RichText : TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.family: AppTheme.fontFamily
            font.pixelSize: 15
            color: AppTheme.text
            selectionColor: AppTheme.selectionStrong
            selectedTextColor: AppTheme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: row.displayName + ", " + row.time + ": " + row.body

            onLinkHovered: (link) => hoveredHref = link
            onLinkActivated: (link) => ChatLinks.open(link)
            // A reused row starts with nothing under the mouse.
            onTextChanged: hoveredHref = ""

            // The hand cursor and the address's tooltip, only in a body with
            // links: rows are made while the list scrolls.
            Loader {
                anchors.fill: parent
                active: row.linked
                sourceComponent: Item {
                    // Addresses hold no "<" (ChatLinks ends them there), so the
                    // tooltip's automatic format always takes them as plain
                    // text. Shown once its text is set: the shared tooltip
                    // takes the text it has when it opens.
                    ToolTip.text: bodyText.hoveredHref !== "" ? ChatLinks.shownAddress(bodyText.hoveredHref) : ""
                    ToolTip.visible: ToolTip.text !== ""
                    ToolTip.delay: 500

                    HoverHandler {
                        cursorShape: bodyText.hoveredHref !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
                    }
                }
            }

            // The menu key or Shift+F10 while the body has the keyboard.
            Keys.onMenuPressed: row.openMenuFromKeyboard()
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
                    row.openMenuFromKeyboard()
                    event.accepted = true
                }
            }
        }
    }
}
