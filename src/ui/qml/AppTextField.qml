import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillmere

// The theme's text field: filled, outlined with rounded corners, a label that
// floats onto the border, and a helper or error text of up to two lines under
// the box. The note lives inside the control (below the background) so the
// field stays one item for focus, keys and lookup by name.
TextField {
    id: field

    property string label
    property string helper
    property string error
    // Room at the end of the box for a button placed inside the field.
    property real trailingWidth: 0

    readonly property bool floating: activeFocus || length > 0 || preeditText.length > 0
    readonly property real boxHeight: height - bottomInset
    readonly property color errorColor: "#FFB4AB"
    readonly property string note: error !== "" ? error : helper
    // Qt gives a field whose text is hidden no accessible name at all
    // (QQuickAccessibleAttached::name() is empty while passwordEdit is set),
    // so there the label leads the description.
    readonly property string accessibleDescription: echoMode === TextInput.Normal || label === "" ? note
                                                    : note === "" ? label : label + ". " + note

    font.pixelSize: 16
    leftPadding: AppTheme.fieldPadding
    rightPadding: AppTheme.fieldPadding + trailingWidth
    topPadding: AppTheme.fieldPadding
    bottomPadding: AppTheme.fieldPadding + bottomInset
    bottomInset: note !== "" ? noteLabel.implicitHeight + 4 : 0
    color: enabled ? AppTheme.text : Material.hintTextColor
    selectByMouse: true
    verticalAlignment: TextInput.AlignVCenter

    Accessible.name: label
    Accessible.description: accessibleDescription
    // When a screen reader connects, Qt sets a text field's description to
    // its placeholder, over the binding above: bind it again.
    Accessible.onDescriptionChanged: {
        if (Accessible.description !== accessibleDescription)
            Accessible.description = Qt.binding(() => accessibleDescription)
    }

    background: Rectangle {
        implicitWidth: 200
        radius: AppTheme.fieldRadius
        color: AppTheme.fieldFill
        opacity: field.enabled ? 1 : 0.6
        border.width: 1
        border.color: field.error !== "" ? field.errorColor
                      : field.activeFocus ? AppTheme.primary
                      : AppTheme.fieldBorder
    }

    // The gap in the border behind the floating label.
    Rectangle {
        visible: field.floating && field.label !== ""
        x: caption.x - 4
        y: 0
        width: caption.width + 8
        height: 1
        color: AppTheme.fieldFill
    }

    Label {
        id: caption
        text: field.label
        textFormat: Text.PlainText
        x: field.floating ? 12 : field.leftPadding
        y: field.floating ? -height / 2 : (field.boxHeight - height) / 2
        width: Math.min(implicitWidth, field.width - x - field.rightPadding)
        elide: Text.ElideRight
        font.pixelSize: field.floating ? 12 : field.font.pixelSize
        color: field.error !== "" ? field.errorColor
               : field.activeFocus ? AppTheme.primary
               : AppTheme.mutedText
        opacity: field.enabled ? 1 : 0.6

        Behavior on y { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
        Behavior on font.pixelSize { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
    }

    Label {
        id: noteLabel
        objectName: "note"
        x: AppTheme.fieldPadding
        y: field.boxHeight + 4
        width: field.width - 2 * AppTheme.fieldPadding
        visible: field.note !== ""
        text: field.note
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font.pixelSize: 12
        color: field.error !== "" ? field.errorColor : AppTheme.mutedText
    }
}
