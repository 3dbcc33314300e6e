import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Wrenhaven

// The page every work screen is built on. The screen names the server's read method,
// how to read its answer (`parser`), how to draw one record (`delegate`, given
// `required property var record`), the title, the text for an empty list and any
// extra top-bar controls. This page loads after its first frame and shows the spinner,
// the list (under the stale notice when it came from this device's copy), or a panel.
Page {
    id: page

    property string method
    property int parser: AsyncListController.Arrival
    property string emptyText
    property list<Item> actions
    property Component delegate
    property real rowSpacing: 0
    // More than 0: the records are drawn as a grid of this many equal columns, cells
    // this high, with this gap between them and around them.
    property int columns: 0
    property real cellHeight: 0
    property real gridGap: 0

    // How often the list reloads by itself while it is on show and the device is online.
    property int reloadEvery: 60000

    // A pull that started a reload: its spinner stays until the reading ends.
    property bool pulled: false

    readonly property AsyncListController controller: controller

    // Reloads the list; what the top bar, "Try again", pull-to-refresh and the rows use.
    function refresh() {
        return controller.refresh()
    }

    // The keyboard's focus in the list is a promise. Rows change in place on a reload, so
    // a control keeps its focus; when the focused control goes (a "Done" that is done) the
    // focus stays on its record's card, and a row handed to another record gives it up
    // rather than carry it onto someone else's work. The focused control is scrolled
    // into view. A delegate names the item to fall back to as `focusTarget`.
    property Item _focusSlot: null
    property string _focusKey

    function _slotOf(item, view) {
        for (let at = item; at; at = at.parent) {
            if (at.parent === view.contentItem)
                return at
        }
        return null
    }

    // The record itself takes the focus, not the control last focused inside it, which
    // its card would otherwise hand the focus straight back to.
    function _focusRecord(card) {
        for (let at = card.nextItemInFocusChain(true); at && at !== card && page._within(at, card);
             at = at.nextItemInFocusChain(true)) {
            if (at.focus)
                at.focus = false
        }
        card.forceActiveFocus(Qt.TabFocusReason)
    }

    function _within(item, ancestor) {
        for (let at = item; at; at = at.parent) {
            if (at === ancestor)
                return true
        }
        return false
    }

    function _inPopup(item) {
        const overlay = page.Overlay.overlay
        for (let at = item; at; at = at.parent) {
            if (at === overlay)
                return true
        }
        return false
    }

    function _keyOf(slot) {
        return slot && slot.record ? String(slot.record.name ?? "") : ""
    }

    function _focusMoved() {
        const window = page.Window.window
        if (!window || page.columns > 0)
            return
        const item = window.activeFocusItem
        const slot = item ? page._slotOf(item, list) : null
        if (slot) {
            page._focusSlot = slot
            page._focusKey = page._keyOf(slot)
            page._reveal(item)
            return
        }
        // A dialog opened from the row has it for now; it comes back when the dialog closes.
        if (page._inPopup(item))
            return
        // Where focus lands when the item holding it is hidden: the list, or the window's root.
        const fellOff = item === null || item.parent === null || item === list || item === page
        const was = page._focusSlot
        if (!fellOff || !was) {
            page._focusSlot = null
            return
        }
        if (was.visible && page._keyOf(was) === page._focusKey && page._focusKey !== "")
            page._focusRecord(was.focusTarget ?? was)
    }

    // After a reload: a row whose record changed under the focus lets it go to the list.
    function _checkFocusedRecord() {
        const was = page._focusSlot
        if (was && (!was.visible || page._keyOf(was) !== page._focusKey)) {
            page._focusSlot = null
            list.forceActiveFocus(Qt.OtherFocusReason)
        }
    }

    function _reveal(item) {
        // Measured against the list as it is laid out now, not as it last estimated itself.
        list.forceLayout()
        const margin = 8
        const box = item.mapToItem(list, 0, 0, item.width, item.height)
        let shift = 0
        if (box.y < margin)
            shift = box.y - margin
        else if (box.y + box.height > list.height - margin)
            shift = Math.min(box.y + box.height - list.height + margin, box.y - margin)
        if (shift === 0)
            return
        const lowest = list.originY + list.contentHeight - list.height
        list.contentY = Math.max(list.originY, Math.min(lowest, list.contentY + shift))
    }

    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() { page._focusMoved() }
    }

    header: TopBar {
        title: page.title
        note: controller.updatedText
        actions: page.actions
        refreshable: true
        onRefreshRequested: page.refresh()
    }

    background: Rectangle { color: GarageTheme.background }

    AsyncListController {
        id: controller
        objectName: "asyncListController"
        services: Services
        method: page.method
        parser: page.parser
        window: page.Window.window
        // A board on a wall is never touched: it reloads while it can be seen, focused or not.
        shown: page.visible && page.Window.window !== null && page.Window.window.visible
               && page.Window.window.visibility !== Window.Minimized
        reloadEvery: page.reloadEvery
        onReadingChanged: {
            if (reading)
                return
            page.pulled = false
            Qt.callLater(page._checkFocusedRecord)
        }
    }

    Spinner {
        objectName: "loadingSpinner"
        anchors.centerIn: parent
        shown: controller.loading
        accessibleName: qsTr("Loading")
    }

    // Nothing was ever loaded and the last read failed.
    Loader {
        anchors.fill: parent
        active: !controller.loading && !controller.hasResult
        sourceComponent: controller.errorKind === AsyncListController.Offline ? offlinePanel : errorPanel
    }

    Component {
        id: offlinePanel
        EmptyPanel {
            objectName: "offlinePanel"
            icon: "wifi_off"
            title: qsTr("No connection")
            message: qsTr("This screen has not been opened on this device yet, so there is nothing saved to show. Anything you already did is queued and will be sent when the signal returns.")
            onRetry: page.refresh()
        }
    }

    Component {
        id: errorPanel
        EmptyPanel {
            objectName: "errorPanel"
            icon: "error_outline"
            title: qsTr("Could not load this")
            message: controller.errorMessage
            onRetry: page.refresh()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        visible: controller.hasResult
        spacing: 0

        StaleNotice {
            Layout.fillWidth: true
            visible: controller.stale
            text: controller.staleText
        }

        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: controller.empty
            visible: active
            sourceComponent: EmptyPanel {
                objectName: "emptyPanel"
                icon: "check_circle_outline"
                title: qsTr("Nothing here")
                message: page.emptyText
                onRetry: page.refresh()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !controller.empty
            clip: true

            ListView {
                id: list
                objectName: "recordList"
                anchors.fill: parent
                model: page.columns > 0 ? null : controller.items
                visible: page.columns === 0
                delegate: page.delegate
                spacing: page.rowSpacing
                reuseItems: true
                // Pulling the top of the list down past its start reloads it.
                boundsBehavior: Flickable.DragOverBounds
                Accessible.role: Accessible.List
                Accessible.name: page.title
                // From inside a record, Up and Down go to the record before or after,
                // Page Up and Page Down a screenful, Home and End to the ends: each lands on
                // the record's card, from which Tab goes on into its controls.
                Keys.onPressed: (event) => {
                    const slot = page._focusSlot
                    if (!slot || list.count === 0)
                        return
                    const at = list.indexAt(slot.x + 1, slot.y + 1)
                    if (at < 0)
                        return
                    const perPage = Math.max(1, Math.floor(list.height / Math.max(1, slot.height)))
                    let to = -1
                    if (event.key === Qt.Key_Up)
                        to = at - 1
                    else if (event.key === Qt.Key_Down)
                        to = at + 1
                    else if (event.key === Qt.Key_PageUp)
                        to = Math.max(0, at - perPage)
                    else if (event.key === Qt.Key_PageDown)
                        to = Math.min(list.count - 1, at + perPage)
                    else if (event.key === Qt.Key_Home)
                        to = 0
                    else if (event.key === Qt.Key_End)
                        to = list.count - 1
                    else
                        return
                    event.accepted = true
                    if (to < 0 || to >= list.count || to === at)
                        return
                    // The ends exactly: the list only estimates the length of rows not made yet.
                    if (to === 0)
                        list.positionViewAtBeginning()
                    else if (to === list.count - 1)
                        list.positionViewAtIndex(to, ListView.End)
                    else
                        list.positionViewAtIndex(to, ListView.Contain)
                    list.forceLayout()
                    const target = list.itemAtIndex(to)
                    const card = target ? (target.focusTarget ?? target) : null
                    if (card)
                        page._focusRecord(card)
                }

                ScrollBar.vertical: ScrollBar {}

                onDragEnded: {
                    if (verticalOvershoot <= -GarageTheme.pullDistance) {
                        page.pulled = true
                        page.refresh()
                    }
                }
            }

            GridView {
                id: grid
                objectName: "recordGrid"
                anchors.fill: parent
                anchors.leftMargin: page.gridGap
                anchors.topMargin: page.gridGap
                visible: page.columns > 0
                model: page.columns > 0 ? controller.items : null
                delegate: page.delegate
                cellWidth: width / Math.max(1, page.columns)
                cellHeight: page.cellHeight + page.gridGap
                reuseItems: true
                boundsBehavior: Flickable.DragOverBounds
                Accessible.role: Accessible.List
                Accessible.name: page.title
                // One Tab stop; the arrows move a tile at a time, Page Up and Page Down a
                // screenful, Home and End to the ends. The view follows the current tile.
                activeFocusOnTab: true
                keyNavigationEnabled: true
                Keys.onPressed: (event) => {
                    const perPage = Math.max(1, Math.floor(grid.height / grid.cellHeight)) * Math.max(1, page.columns)
                    const last = grid.count - 1
                    if (last < 0)
                        return
                    if (event.key === Qt.Key_Home)
                        grid.currentIndex = 0
                    else if (event.key === Qt.Key_End)
                        grid.currentIndex = last
                    else if (event.key === Qt.Key_PageDown)
                        grid.currentIndex = Math.min(last, Math.max(0, grid.currentIndex) + perPage)
                    else if (event.key === Qt.Key_PageUp)
                        grid.currentIndex = Math.max(0, grid.currentIndex - perPage)
                    else
                        return
                    event.accepted = true
                }

                ScrollBar.vertical: ScrollBar {}

                onDragEnded: {
                    if (verticalOvershoot <= -GarageTheme.pullDistance) {
                        page.pulled = true
                        page.refresh()
                    }
                }
            }

            // The pull's indicator: follows the finger, then spins until the reload ends.
            Rectangle {
                id: pullIndicator
                objectName: "pullIndicator"
                readonly property real pull: Math.max(0, -(page.columns > 0 ? grid : list).verticalOvershoot)
                anchors.horizontalCenter: parent.horizontalCenter
                y: page.pulled ? 16 : Math.min(pull, GarageTheme.pullDistance) - height
                visible: page.pulled || pull > 0
                width: 40
                height: 40
                radius: 20
                color: GarageTheme.surfaceContainerHigh
                border.width: 1
                border.color: GarageTheme.outlineVariant

                GarageIcon {
                    anchors.centerIn: parent
                    visible: !page.pulled
                    name: "refresh"
                    size: 22
                    color: GarageTheme.primary
                    rotation: 270 * Math.min(1, pullIndicator.pull / GarageTheme.pullDistance)
                    opacity: Math.min(1, pullIndicator.pull / GarageTheme.pullDistance)
                }

                Spinner {
                    anchors.centerIn: parent
                    shown: page.pulled
                    width: 32
                    height: 32
                    padding: 2
                    accessibleName: qsTr("Loading")
                }
            }
        }
    }
}
