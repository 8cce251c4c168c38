pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmere

// The right-hand column of extra-wide windows: the radio panel and the
// call's participants, one tab each; a sideways swipe also changes tabs.
Rectangle {
    id: inspector
    objectName: "inspector"

    required property HomePageState home
    required property VoiceStageState voice

    color: AppTheme.sidebar

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            objectName: "inspector-tabs"
            Layout.fillWidth: true
            currentIndex: pages.currentIndex
            Material.background: AppTheme.sidebar

            Repeater {
                model: [
                    { glyph: "\ue03e", label: "Музика" },    // radio
                    { glyph: "\ue7fb", label: "Учасники" },  // people
                ]
                TabButton {
                    id: tab
                    required property var modelData
                    objectName: "inspector-tab-" + modelData.label
                    text: modelData.label
                    font.capitalization: Font.MixedCase
                    Accessible.name: modelData.label
                    contentItem: Row {
                        spacing: 8
                        leftPadding: (tab.availableWidth - implicitWidth) / 2
                        IconGlyph {
                            anchors.verticalCenter: parent.verticalCenter
                            text: tab.modelData.glyph
                            font.pixelSize: 18
                            color: tab.checked ? AppTheme.primary : AppTheme.mutedText
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: tab.text
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: tab.checked ? AppTheme.primary : AppTheme.mutedText
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AppTheme.divider
        }

        SwipeView {
            id: pages
            objectName: "inspector-pages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            currentIndex: tabs.currentIndex

            MusicPanel {
                home: inspector.home
            }

            ParticipantsList {
                voice: inspector.voice
            }
        }
    }
}
