import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere

// The place of the selected room's radio panel: the inspector's first tab,
// the radio sheet and the "Музика" destination. Until the panel exists it
// holds the panel's header over an empty area.
Item {
    id: slot
    objectName: "musicPanel"

    required property HomePageState home

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            IconGlyph {
                text: "\ue03e" // radio
                color: AppTheme.secondary
            }
            SectionCaption {
                Layout.fillWidth: true
                text: "РАДІОРУБКА"
                color: AppTheme.text
            }
            Label {
                text: "ROOM AUDIO"
                font.pixelSize: 10
                font.letterSpacing: 1
                color: AppTheme.mutedText
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.maximumHeight: 180
            radius: AppTheme.cardRadius
            color: AppTheme.card
            clip: true
            IconGlyph {
                x: parent.width - width * 0.7
                y: -height * 0.25
                text: "\ue019" // album
                font.pixelSize: 150
                color: Qt.rgba(1, 1, 1, 0.04)
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
