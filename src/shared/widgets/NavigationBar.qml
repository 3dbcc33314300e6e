import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// A bottom navigation bar: one entry per destination, icon above label.
Rectangle {
    id: navigationBar

    // Each entry: {"icon", "label"}.
    property var model: []
    property int currentIndex: -1

    signal activated(int index)

    // Moves the keyboard's focus to an entry, round from the last to the first.
    function focusEntry(index) {
        const count = entries.count
        if (count > 0)
            entries.itemAt((index + count) % count).forceActiveFocus(Qt.TabFocusReason)
    }

    // A click moves the selection but not the focus (only the selected entry takes it):
    // when the focus was in here, it goes along, or it would stay on the entry left.
    onCurrentIndexChanged: {
        for (let i = 0; i < entries.count; ++i) {
            if (entries.itemAt(i) && entries.itemAt(i).activeFocus) {
                if (i !== currentIndex && currentIndex >= 0)
                    focusEntry(currentIndex)
                return
            }
        }
    }

    objectName: "navigationBar"
    implicitHeight: GarageTheme.bottomBarHeight
    color: GarageTheme.surfaceContainer
    Accessible.role: Accessible.PageTabList
    Accessible.name: qsTr("Navigation")

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.bottomMargin: 10
        spacing: 0

        Repeater {
            id: entries
            model: navigationBar.model

            NavigationEntry {
                required property var modelData
                required property int index

                Layout.fillWidth: true
                Layout.fillHeight: true
                mode: "stacked"
                glyph: modelData.icon
                text: modelData.label
                checked: index === navigationBar.currentIndex
                onClicked: navigationBar.activated(index)
                Keys.onLeftPressed: navigationBar.focusEntry(index - 1)
                Keys.onRightPressed: navigationBar.focusEntry(index + 1)
            }
        }
    }
}
