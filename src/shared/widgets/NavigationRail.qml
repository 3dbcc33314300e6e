import QtQuick
import QtQuick.Controls
import Wrenhaven

// A side navigation rail: the brand mark on top, then one entry per destination.
// Extended, each entry shows its label beside the icon.
Rectangle {
    id: rail

    // Each entry: {"icon", "label"}.
    property var model: []
    property int currentIndex: -1
    property bool extended: false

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

    objectName: "navigationRail"
    implicitWidth: extended ? GarageTheme.extendedRailWidth : GarageTheme.railWidth
    color: GarageTheme.surfaceContainerLow
    Accessible.role: Accessible.PageTabList
    Accessible.name: qsTr("Navigation")

    Column {
        anchors.fill: parent
        anchors.leftMargin: rail.extended ? 12 : 0
        anchors.rightMargin: rail.extended ? 12 : 0
        spacing: 4

        Item {
            width: parent.width
            height: GarageTheme.brandMarkSize + 32

            // On a dark rail the brand blue needs a light ground to be seen.
            Rectangle {
                anchors.centerIn: mark
                width: GarageTheme.brandMarkSize + 12
                height: width
                radius: width / 2
                color: GarageTheme.brandMarkGround
            }

            GarageIcon {
                id: mark
                objectName: "brandMark"
                name: "carRepair"
                size: GarageTheme.brandMarkSize
                color: GarageTheme.brand
                x: rail.extended ? 16 - (GarageTheme.brandMarkSize - GarageTheme.iconSize) / 2 : (parent.width - width) / 2
                y: 16
            }
        }

        Repeater {
            id: entries
            model: rail.model

            NavigationEntry {
                required property var modelData
                required property int index

                width: parent.width
                mode: rail.extended ? "extended" : "compact"
                glyph: modelData.icon
                text: modelData.label
                checked: index === rail.currentIndex
                onClicked: rail.activated(index)
                Keys.onUpPressed: rail.focusEntry(index - 1)
                Keys.onDownPressed: rail.focusEntry(index + 1)
            }
        }
    }
}
