import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Wrenhaven

// The strip under every screen of the shell: offline, writes waiting, writes refused.
// It takes no room at all while there is nothing to say.
Rectangle {
    id: banner

    // Wrapped lines are centred, which Flow cannot do: places for the shown items,
    // 12 between neighbours and 8 between lines.
    readonly property var places: arrange(row.width, [
        { item: status, shown: status.text !== "" },
        { item: attention, shown: controller.attentionText !== "" },
        { item: sendNow, shown: controller.showSendNow }
    ])

    function arrange(available, entries) {
        const columnGap = 12
        const rowGap = 8
        const lines = []
        let line = { members: [], width: 0, height: 0 }
        entries.forEach(function(entry, index) {
            if (!entry.shown)
                return
            const w = entry.item.width
            if (line.members.length > 0 && line.width + columnGap + w > available) {
                lines.push(line)
                line = { members: [], width: 0, height: 0 }
            }
            line.width += (line.members.length > 0 ? columnGap : 0) + w
            line.height = Math.max(line.height, entry.item.height)
            line.members.push(index)
        })
        if (line.members.length > 0)
            lines.push(line)
        const result = { height: 0, at: entries.map(function() { return { x: 0, y: 0 } }) }
        let y = 0
        lines.forEach(function(l) {
            let x = (available - l.width) / 2
            l.members.forEach(function(index) {
                const item = entries[index].item
                result.at[index] = { x: x, y: y + (l.height - item.height) / 2 }
                x += item.width + columnGap
            })
            y += l.height + rowGap
        })
        result.height = lines.length > 0 ? y - rowGap : 0
        return result
    }

    objectName: "syncBanner"
    visible: controller.shown
    implicitHeight: controller.shown ? places.height + 20 : 0
    color: controller.ground === SyncBannerController.Refusal ? GarageTheme.refusal
         : controller.ground === SyncBannerController.Warning ? GarageTheme.warning
         : GarageTheme.brand

    Behavior on color { ColorAnimation { duration: 200 } }

    SyncBannerController {
        id: controller
        objectName: "syncBannerController"
        services: Services
    }

    Item {
        id: row
        x: 14
        y: 10
        width: parent.width - 28
        height: banner.places.height

        Text {
            id: status
            objectName: "syncBannerStatus"
            visible: text !== ""
            x: banner.places.at[0].x
            y: banner.places.at[0].y
            width: Math.min(implicitWidth, row.width)
            text: controller.statusText
            color: GarageTheme.brandInk
            font.pixelSize: GarageTheme.bodySize
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        // Beside the status, in the same white: only the outline and the pointer tell
        // that this one can be pressed.
        OutlinedButton {
            id: attention
            objectName: "syncBannerAttention"
            visible: controller.attentionText !== ""
            x: banner.places.at[1].x
            y: banner.places.at[1].y
            text: controller.attentionText
            iconName: "error_outline"
            // 40 drawn, 48 to touch, as "Send now".
            implicitHeight: 48
            topInset: 4
            bottomInset: 4
            leftPadding: 16
            rightPadding: 20
            font.pixelSize: GarageTheme.bodySize
            ink: GarageTheme.brandInk
            edge: GarageTheme.brandInk
            focusRingInk: GarageTheme.brandInk
            onClicked: RefusedWrites.show(Services, banner)

            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
        }

        FilledButton {
            id: sendNow
            objectName: "syncBannerSendNow"
            visible: controller.showSendNow
            x: banner.places.at[2].x
            y: banner.places.at[2].y
            text: qsTr("Send now")
            fill: GarageTheme.accent
            ink: GarageTheme.brand
            // 40 drawn, 48 to touch.
            implicitHeight: 48
            topInset: 4
            bottomInset: 4
            leftPadding: 20
            rightPadding: 20
            font.pixelSize: GarageTheme.bodySize
            // On the banner's colours the usual ring would not show: white, like its text.
            focusRingInk: GarageTheme.brandInk
            onClicked: controller.sendNow()
        }
    }
}
