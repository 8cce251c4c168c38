import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// The inspector's second tab: who is in the call's media room, the user
// first, the room's radio player never. Names come from the media server and
// are shown as plain text, cut short when long. Each other person's row has
// a menu for their sound (right click, its "⋮" button, the menu key).
// (No bound components here: Qt 6.4 refuses to make the header and footer
// of a bound root list.)
ListView {
    id: list
    objectName: "participantsList"

    required property VoiceStageState voice

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: voice.participants
    ScrollBar.vertical: ScrollBar {}

    header: ColumnLayout {
        width: list.width
        spacing: 6
        SectionCaption {
            Layout.leftMargin: 20
            Layout.topMargin: 20
            text: "У ГОЛОСОВІЙ КІМНАТІ"
        }
        Label {
            objectName: "participants-title"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 8
            text: list.voice.participantsTitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 20
            font.weight: Font.Bold
            color: AppTheme.text
            Accessible.role: Accessible.Heading
        }
    }

    delegate: Item {
        id: row
        objectName: "participant-" + identity

        required property string identity
        required property string label
        required property bool speaking
        required property bool microphone
        required property bool local
        required property bool person
        // Nothing of the call plays for us: said on our own row.
        readonly property bool deafened: local && list.voice.deafened
        readonly property string status: speaking ? "Говорить"
                                         : deafened ? "Звук вимкнено"
                                         : microphone ? "На зв’язку" : "Мікрофон вимкнено"
        readonly property color ink: speaking ? AppTheme.primary : AppTheme.mutedText

        function openMenu(x, y) {
            if (person)
                personMenu.open(row, identity, label, x, y)
        }

        width: list.width
        height: 58
        Accessible.role: Accessible.ListItem
        Accessible.name: label + ", " + status

        TapHandler {
            acceptedButtons: Qt.RightButton
            enabled: row.person
            onTapped: (point) => row.openMenu(point.position.x, point.position.y)
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 14

            Rectangle {
                objectName: "participant-avatar"
                implicitWidth: 40
                implicitHeight: 40
                radius: 20
                color: row.speaking ? Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.18)
                                    : AppTheme.card
                IconGlyph {
                    anchors.centerIn: parent
                    text: "\ue7ff" // person_outline
                    font.pixelSize: 22
                    color: row.ink
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "participant-name"
                    Layout.fillWidth: true
                    text: row.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 15
                    color: AppTheme.text
                }
                Label {
                    objectName: "participant-status"
                    Layout.fillWidth: true
                    text: row.status
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: row.ink
                }
            }
            IconGlyph {
                objectName: "participant-microphone"
                text: row.deafened ? "\ue33a" // headset_off
                      : row.microphone ? "\ue029" : "\ue02b" // mic / mic_off
                font.pixelSize: 20
                color: row.ink
            }
            // Our own row keeps the button's room, so the microphones line up.
            Item {
                visible: !row.person
                Layout.preferredWidth: more.implicitWidth + more.Layout.rightMargin
            }
            IconButton {
                id: more
                objectName: "participant-more"
                visible: row.person
                Layout.rightMargin: -12
                implicitWidth: 36
                implicitHeight: 36
                font.pixelSize: 20
                glyph: "\ue5d4" // more_vert
                tip: "Гучність: " + row.label
                function openBelow() {
                    const at = mapToItem(row, width / 2, height)
                    row.openMenu(at.x, at.y)
                }
                onClicked: openBelow()
                Keys.onMenuPressed: openBelow()
            }
        }
    }

    // Made at its first opening.
    Loader {
        id: personMenu
        active: false
        source: "PersonMenu.qml"
        function open(item, identity, name, x, y) {
            active = true
            personMenu.item.show(item, identity, name, x, y)
        }
    }

    footer: Label {
        objectName: "participants-hint"
        visible: !list.voice.hasRoom
        width: list.width
        height: visible ? implicitHeight + 12 : 0
        leftPadding: 20
        rightPadding: 20
        topPadding: 4
        wrapMode: Text.Wrap
        text: "Приєднайся до голосу, щоб побачити учасників."
        font.pixelSize: 12
        color: AppTheme.mutedText
    }
}
