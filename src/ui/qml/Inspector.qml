pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmere

// voice: the right-hand column of extra-wide windows, with the radio panel
// and the call's participants. For now the participants tab shows the list
// without a media room.
Rectangle {
    id: inspector
    objectName: "inspector"

    required property HomePageState home

    color: AppTheme.sidebar

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            Layout.fillWidth: true
            Material.background: AppTheme.sidebar

            Repeater {
                model: [
                    { glyph: "\ue03e", label: "Музика" },    // radio
                    { glyph: "\ue7fb", label: "Учасники" },  // people
                ]
                TabButton {
                    id: tab
                    required property var modelData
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

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            MusicPanelSlot {
                home: inspector.home
            }

            ColumnLayout {
                spacing: 6
                SectionCaption {
                    Layout.leftMargin: 20
                    Layout.topMargin: 20
                    text: "У ГОЛОСОВІЙ КІМНАТІ"
                }
                Label {
                    Layout.leftMargin: 20
                    text: "Ще не приєдналися"
                    font.pixelSize: 20
                    font.weight: Font.Bold
                    color: AppTheme.text
                }
                Label {
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    Layout.topMargin: 6
                    wrapMode: Text.Wrap
                    text: "Приєднайся до голосу, щоб побачити учасників."
                    font.pixelSize: 12
                    color: AppTheme.mutedText
                }
                Item {
                    Layout.fillHeight: true
                }
            }
        }
    }
}
