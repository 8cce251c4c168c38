pragma Singleton
import QtQuick

// Colours and fonts shared by every screen (dark theme, mint accent).
QtObject {
    readonly property color seed: "#72E5C0"
    readonly property color primary: "#72E5C0"
    readonly property color secondary: "#EFBA75"
    readonly property color surface: "#131E29"
    readonly property color background: "#101822"
    readonly property color divider: "#25313E"
    readonly property color fieldFill: "#182431"
    readonly property color fieldBorder: "#2B3948"
    readonly property color card: "#15212C"
    readonly property color navigationBar: "#101923"
    readonly property color navigationIndicator: "#25473F"
    readonly property color warning: "#FFA726"
    readonly property color text: "#E6EDF3"
    readonly property color mutedText: "#9AA8B6"

    readonly property int fieldRadius: 12
    readonly property int cardRadius: 14
    readonly property int fieldPadding: 16

    // "Segoe UI" on Windows; elsewhere the first family that has it or a
    // Cyrillic fallback (DejaVu Sans on Debian).
    readonly property string fontFamily: Qt.fontFamilies().indexOf("Segoe UI") >= 0 ? "Segoe UI" : "DejaVu Sans"
    readonly property string iconFont: "Material Icons"
}
