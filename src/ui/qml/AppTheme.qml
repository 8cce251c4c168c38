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
    // Text and icons on the accent fill.
    readonly property color inkOnAccent: "#00382A"
    // The home screen: the sidebar's darker ground, and row states.
    readonly property color sidebar: "#0C131B"
    readonly property color selection: "#1C3A35"
    readonly property color hover: "#16222E"
    readonly property color pressed: "#1B2936"
    readonly property color selectionStrong: "#2F6B5C"
    // Behind modal dialogs and sheets.
    readonly property color scrim: "#A0050A0F"

    readonly property int fieldRadius: 12
    readonly property int cardRadius: 14
    readonly property int fieldPadding: 16

    // "Segoe UI" on Windows; elsewhere the first family that has it or a
    // Cyrillic fallback (DejaVu Sans on Debian).
    readonly property string fontFamily: Qt.fontFamilies().indexOf("Segoe UI") >= 0 ? "Segoe UI" : "DejaVu Sans"
    readonly property string iconFont: "Material Icons"
}
