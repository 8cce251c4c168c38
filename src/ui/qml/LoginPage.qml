import QtQuick
import Quillmere
import QtQuick.Controls

Page {
    required property var session
}
