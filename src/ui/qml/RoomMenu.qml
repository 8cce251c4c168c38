import QtQuick
import QtQuick.Controls
import Quillmere

// A room row's menu: the room's notification setting.
Menu {
    id: menu
    objectName: "roomMenu"

    property HomePageState home
    property string roomId
    property string level

    // The style's default width cuts "Усі повідомлення" short.
    width: 260

    function show(item, roomId, level, x, y) {
        menu.roomId = roomId
        menu.level = level
        // Set here rather than bound: a click on an item would undo the binding.
        for (let i = 0; i < menu.count; ++i) {
            const entry = menu.itemAt(i)
            entry.checked = entry.value === level
        }
        popup(item, x, y)
    }

    component LevelItem: MenuItem {
        required property string value
        objectName: "roomMenu-" + value
        checkable: true
        Accessible.name: text
        onTriggered: menu.home.setRoomLevel(menu.roomId, value)
    }
    LevelItem { value: "all"; text: "Усі повідомлення" }
    LevelItem { value: "mentions"; text: "Лише згадки" }
    LevelItem { value: "none"; text: "Без сповіщень" }
}
