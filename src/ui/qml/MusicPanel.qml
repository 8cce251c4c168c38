pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmere

// The selected room's radio: what is on air, the shared controls and
// volume, the link field and the queue, in one scrolling column. Each place
// that shows it makes its own, with its own state.
Item {
    id: panel
    objectName: "musicPanel"

    required property HomePageState home
    readonly property MusicPanelState radio: radio

    MusicPanelState {
        id: radio
        objectName: "musicState"
        home: panel.home
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 20
            y: 20
            width: flick.width - 40
            spacing: 12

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

            MusicOnAirCard {
                Layout.fillWidth: true
                Layout.topMargin: 4
                radio: radio
            }

            Label {
                objectName: "music-title"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: radio.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.pixelSize: 18
                font.weight: Font.Bold
                color: AppTheme.text
            }

            Label {
                objectName: "music-subtitle"
                Layout.fillWidth: true
                Layout.topMargin: -6
                text: radio.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                color: AppTheme.mutedText
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 16

                IconButton {
                    objectName: "music-stop"
                    glyph: "\ue047" // stop
                    tip: "Зупинити й очистити чергу"
                    enabled: radio.transportEnabled
                    onClicked: radio.stop()
                }

                RoundButton {
                    id: play
                    objectName: "music-play"
                    // What it shows: "progress", "play" or "pause".
                    readonly property string shows: radio.playButton
                    implicitWidth: 64
                    implicitHeight: 64
                    topInset: 0
                    bottomInset: 0
                    leftInset: 0
                    rightInset: 0
                    padding: 0
                    enabled: radio.transportEnabled
                    Accessible.name: shows === "play" ? "Продовжити" : "Пауза"
                    onClicked: radio.playPause()

                    contentItem: Item {
                        BusyIndicator {
                            anchors.centerIn: parent
                            visible: play.shows === "progress"
                            running: visible
                            implicitWidth: 30
                            implicitHeight: 30
                            Material.accent: AppTheme.inkOnAccent
                        }
                        IconGlyph {
                            anchors.centerIn: parent
                            visible: play.shows !== "progress"
                            text: play.shows === "play" ? "\ue037" /* play_arrow */ : "\ue034" /* pause */
                            font.pixelSize: 34
                            color: play.enabled ? AppTheme.inkOnAccent
                                                : Qt.rgba(AppTheme.text.r, AppTheme.text.g, AppTheme.text.b, 0.45)
                        }
                    }
                    background: Rectangle {
                        radius: width / 2
                        color: !play.enabled ? Qt.rgba(AppTheme.text.r, AppTheme.text.g, AppTheme.text.b, 0.12)
                               : play.down ? Qt.darker(AppTheme.primary, 1.15)
                               : play.hovered || play.visualFocus ? Qt.lighter(AppTheme.primary, 1.08)
                               : AppTheme.primary
                        border.width: play.visualFocus ? 2 : 0
                        border.color: AppTheme.text
                    }
                }

                IconButton {
                    objectName: "music-skip"
                    glyph: "\ue044" // skip_next
                    tip: "Наступний трек"
                    enabled: radio.transportEnabled
                    onClicked: radio.skip()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                IconGlyph {
                    text: "\ue050" // volume_up
                    font.pixelSize: 18
                }
                Label {
                    Layout.fillWidth: true
                    text: "Гучність кімнати"
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    color: AppTheme.mutedText
                }
                Label {
                    objectName: "music-volume"
                    text: radio.volumeText
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: AppTheme.primary
                }
            }

            Slider {
                id: slider
                objectName: "music-slider"
                Layout.fillWidth: true
                Layout.topMargin: -8
                from: 0
                to: 100
                value: radio.sliderValue
                enabled: radio.transportEnabled
                Accessible.name: "Гучність кімнати"
                // A drag only shows the value; letting go (or a key, which
                // has no drag) sends it.
                onMoved: {
                    if (pressed)
                        radio.dragVolume(value)
                    else
                        radio.releaseVolume(value)
                }
                onPressedChanged: {
                    if (!pressed)
                        radio.releaseVolume(value)
                }
            }

            PlainButton {
                objectName: "music-join"
                Layout.alignment: Qt.AlignHCenter
                visible: radio.joinShown
                outlined: true
                glyph: "\ue310" // headset
                text: "Приєднатися й слухати"
                onClicked: radio.join()
            }

            PlainButton {
                objectName: "music-mute"
                Layout.alignment: Qt.AlignHCenter
                visible: radio.muteShown
                glyph: radio.musicMuted ? "\ue04f" /* volume_off */ : "\ue310" /* headset */
                text: radio.musicMuted ? "Увімкнути музику для мене" : "Вимкнути лише для мене"
                onClicked: radio.toggleMute()
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                implicitHeight: 1
                color: AppTheme.divider
            }

            AppTextField {
                id: link
                objectName: "music-link"
                Layout.fillWidth: true
                label: "Посилання на YouTube або радіо"
                leftPadding: AppTheme.fieldPadding + 30
                enabled: !radio.busy
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                text: radio.link
                onTextEdited: radio.link = text
                onAccepted: radio.add()

                IconGlyph {
                    x: AppTheme.fieldPadding - 2
                    y: (link.boxHeight - height) / 2
                    text: "\ue157" // link
                    font.pixelSize: 20
                    opacity: link.enabled ? 1 : 0.6
                }
            }

            TonalButton {
                objectName: "music-add"
                Layout.fillWidth: true
                glyph: radio.busy ? "\ue88b" /* hourglass_empty */ : "\ue145" /* add */
                text: "Додати в чергу"
                enabled: !radio.busy
                onClicked: radio.add()
            }

            Label {
                objectName: "music-error"
                Layout.fillWidth: true
                visible: radio.error !== ""
                text: radio.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: AppTheme.secondary
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                SectionCaption {
                    Layout.fillWidth: true
                    text: "ДАЛІ В ЕФІРІ"
                }
                Label {
                    objectName: "music-count"
                    text: radio.queueCount
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: AppTheme.mutedText
                }
            }

            Label {
                objectName: "music-queue-empty"
                Layout.fillWidth: true
                visible: radio.queue.length === 0
                text: "Черга вільна. Додай наступний трек."
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: AppTheme.mutedText
            }

            Repeater {
                model: radio.queue
                MusicQueueRow {
                    Layout.fillWidth: true
                }
            }

            Label {
                objectName: "music-footer"
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: "Керування спільне для учасників кімнати.\nРадіо: прямий MP3/AAC/Ogg-потік."
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: AppTheme.mutedText
                opacity: 0.8
            }
        }
    }
}
