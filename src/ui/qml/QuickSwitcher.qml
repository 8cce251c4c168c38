pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmere

// "Перейти до…": a room or a person by name, from the keyboard. The field
// keeps the keyboard: Up and Down move the highlight, Enter opens it, Escape
// (or a tap outside) closes the switcher.
Dialog {
    id: switcher
    objectName: "quickSwitcher"

    required property HomePageState home

    parent: Overlay.overlay
    x: Math.round((parent.width - width) / 2)
    y: Math.round(Math.min(96, parent.height * 0.12))
    width: Math.min(520, parent.width - 32)
    modal: true
    title: "Перейти до…"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 12
    topPadding: 0
    // What a screen reader says as it opens: the name goes on the popup's
    // own item.
    Component.onCompleted: contentItem.parent.Accessible.name = switcher.title

    Overlay.modal: Rectangle {
        color: AppTheme.scrim
    }

    header: Label {
        text: switcher.title
        leftPadding: 24
        rightPadding: 24
        topPadding: 20
        bottomPadding: 10
        font.pixelSize: 18
        font.weight: Font.Bold
        color: AppTheme.text
        Accessible.role: Accessible.Heading
    }

    background: Rectangle {
        radius: 20
        color: AppTheme.surface
        border.width: 1
        border.color: AppTheme.divider
    }

    SwitcherModel {
        id: matches
        objectName: "switcherModel"
        home: switcher.home
        query: field.text
    }

    onAboutToShow: {
        field.clear()
        matches.start()
    }
    onOpened: field.forceActiveFocus()

    function choose(row) {
        if (matches.activate(row))
            close()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        TextField {
            id: field
            objectName: "switcher-field"
            Layout.fillWidth: true
            placeholderText: "Кімната або людина"
            placeholderTextColor: AppTheme.mutedText
            font.pixelSize: 16
            color: AppTheme.text
            selectByMouse: true
            leftPadding: 44
            rightPadding: 14
            topPadding: 12
            bottomPadding: 12
            Accessible.name: placeholderText

            Keys.onUpPressed: matches.move(-1)
            Keys.onDownPressed: matches.move(1)
            Keys.onReturnPressed: switcher.choose(matches.current)
            Keys.onEnterPressed: switcher.choose(matches.current)

            background: Rectangle {
                radius: AppTheme.fieldRadius
                color: AppTheme.fieldFill
                border.width: 1
                border.color: field.activeFocus ? AppTheme.primary : AppTheme.fieldBorder
            }

            IconGlyph {
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                text: "\ue8b6" // search
                font.pixelSize: 20
                color: AppTheme.mutedText
            }
        }

        ListView {
            id: list
            objectName: "switcher-list"
            visible: count > 0
            Layout.fillWidth: true
            implicitHeight: Math.min(contentHeight, 6 * 48)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: matches
            currentIndex: matches.current
            // The highlight follows the keys without taking the keyboard
            // from the field.
            activeFocusOnTab: false
            keyNavigationEnabled: false
            highlightMoveDuration: 0
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                id: option

                required property int index
                required property string kind
                required property string target
                required property string label
                required property string detail
                required property string glyph

                objectName: "switch-" + kind + "-" + target
                width: ListView.view.width
                implicitHeight: 48
                leftPadding: 14
                rightPadding: 14
                focusPolicy: Qt.NoFocus
                highlighted: index === matches.current
                text: label
                Accessible.name: label
                Accessible.description: detail
                onClicked: switcher.choose(index)

                contentItem: RowLayout {
                    spacing: 14
                    IconGlyph {
                        Layout.alignment: Qt.AlignVCenter
                        text: option.glyph
                        font.pixelSize: 20
                        color: option.highlighted ? AppTheme.primary : AppTheme.mutedText
                    }
                    Label {
                        Layout.fillWidth: true
                        text: option.label
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 15
                        color: AppTheme.text
                    }
                    Label {
                        visible: option.detail !== ""
                        Layout.maximumWidth: option.width * 0.4
                        text: option.detail
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 13
                        color: AppTheme.mutedText
                    }
                }

                background: Rectangle {
                    radius: 10
                    color: option.highlighted ? AppTheme.selection
                           : option.down ? AppTheme.pressed
                           : option.hovered ? AppTheme.hover
                           : "transparent"
                }
            }
        }
    }
}
