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
    // a control keeps its focus; when the focused control goes, the one that takes its
    // place (Pause for Start: the same `focusPlace`) takes the focus, else its record's
    // card, and a row handed to another record gives it up rather than carry it onto
    // someone else's work. The focused control is scrolled into view, and back into view
    // whenever what lies over the foot of the list grows. A delegate names the item to
    // fall back to as `focusTarget`.
    property Item _focusSlot: null
    property string _focusKey
    property Item _focusItem: null
    // Set while this page moves the focus itself, rather than a control going away.
    property bool _placingFocus: false
    property bool _focusOnControl: false
    property string _focusPlace
    property bool _focusSeen: false
    // The focus is placed once, when the screen's first reading ends.
    property bool _focusPlaced: false

    function _slotOf(item, view) {
        for (let at = item; at; at = at.parent) {
            if (at.parent === view.contentItem)
                return at
        }
        return null
    }

    // The record itself takes the focus, not the control last focused inside it, which
    // its card would otherwise hand the focus straight back to.
    function _focusRecord(card, reason) {
        page._placingFocus = true
        for (let at = card.nextItemInFocusChain(true); at && at !== card && page._within(at, card);
             at = at.nextItemInFocusChain(true)) {
            if (at.focus)
                at.focus = false
        }
        // A hidden control is no link of the chain, but may still hold the focus.
        const window = page.Window.window
        const held = window ? window.activeFocusItem : null
        if (held && held !== card && page._within(held, card))
            held.focus = false
        card.forceActiveFocus(reason ?? Qt.TabFocusReason)
        page._placingFocus = false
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

    // The Tab stops of one record, in the order Tab takes them.
    function _stopsIn(slot) {
        const stops = []
        for (let at = slot.nextItemInFocusChain(true); at && at !== slot && page._within(at, slot)
             && stops.indexOf(at) < 0; at = at.nextItemInFocusChain(true))
            stops.push(at)
        return stops
    }

    function _focusMoved() {
        const window = page.Window.window
        if (!window || page.columns > 0)
            return
        const item = window.activeFocusItem
        const slot = item ? page._slotOf(item, list) : null
        if (slot) {
            const card = slot.focusTarget ?? slot
            // The card is a focus scope: a control of it that is hidden or taken away
            // hands the focus to it, with no ring.
            if (item === card && page._focusSlot === slot && page._focusOnControl && !page._placingFocus) {
                page._controlGone(slot)
                return
            }
            page._focusSlot = slot
            page._focusKey = page._keyOf(slot)
            page._focusItem = item
            page._focusOnControl = item !== card
            page._focusPlace = item.focusPlace ?? ""
            page._focusSeen = item.visualFocus === true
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
            page._controlGone(was)
    }

    // The focused control went: the card holds the focus, showing its ring when the
    // control showed one, until the control that takes its place (if any) is made.
    function _controlGone(slot) {
        const place = page._focusOnControl ? page._focusPlace : ""
        const reason = page._focusSeen ? Qt.TabFocusReason : Qt.OtherFocusReason
        const gone = page._focusItem
        page._focusOnControl = false
        page._focusItem = slot.focusTarget ?? slot
        page._focusRecord(slot.focusTarget ?? slot, reason)
        if (place !== "")
            Qt.callLater(page._focusSuccessor, slot, place, reason, gone)
    }

    function _focusSuccessor(slot, place, reason, gone) {
        const window = page.Window.window
        const card = slot.focusTarget ?? slot
        if (!window || window.activeFocusItem !== card || page._keyOf(slot) !== page._focusKey)
            return
        const successor = page._stopsIn(slot).find((stop) => stop !== gone && stop.focusPlace === place)
        if (successor)
            successor.forceActiveFocus(reason)
    }

    // After a reload: a row whose record changed under the focus lets it go to the list.
    function _checkFocusedRecord() {
        const was = page._focusSlot
        if (was && (!was.visible || page._keyOf(was) !== page._focusKey)) {
            page._focusSlot = null
            list.forceActiveFocus(Qt.OtherFocusReason)
        }
    }

    // The part of the view nothing lies over: the window's brief message rises over the
    // foot of whatever is under it.
    function _shownHeight(view) {
        const window = page.Window.window
        const covered = window && window.coveredFromBottom !== undefined ? window.coveredFromBottom : 0
        if (covered <= 0)
            return view.height
        const top = view.mapToItem(null, 0, 0).y
        return Math.max(0, Math.min(view.height, window.height - covered - top))
    }

    function _reveal(item) {
        page._revealIn(list, item)
    }

    function _revealIn(view, item) {
        // Measured against the view as it is laid out now, not as it last estimated itself.
        view.forceLayout()
        const margin = 8
        const shown = page._shownHeight(view)
        // Room to lift the last rows above what lies over the foot of the view.
        view.bottomMargin = view.height - shown
        const box = item.mapToItem(view, 0, 0, item.width, item.height)
        let shift = 0
        if (box.y < margin)
            shift = box.y - margin
        else if (box.y + box.height > shown - margin)
            shift = Math.min(box.y + box.height - shown + margin, box.y - margin)
        if (shift === 0)
            return
        const lowest = view.originY + view.contentHeight + view.bottomMargin - view.height
        view.contentY = Math.max(view.originY, Math.min(lowest, view.contentY + shift))
    }

    // What lies over the list changed size (the sync banner, the bottom bar, a brief
    // message): the focused control goes back into sight.
    function _keepFocusInView() {
        const window = page.Window.window
        if (!window || !page.visible)
            return
        if (page.columns > 0) {
            if (grid.activeFocus && grid.currentItem)
                page._revealIn(grid, grid.currentItem)
            return
        }
        const item = window.activeFocusItem
        if (item && page._slotOf(item, list))
            page._reveal(item)
        else
            list.bottomMargin = 0
    }

    // Brings the record at `index` into view and gives its item.
    function _bringIn(index) {
        // The ends exactly: the list only estimates the length of rows not made yet.
        if (index === 0)
            list.positionViewAtBeginning()
        else if (index === list.count - 1)
            list.positionViewAtIndex(index, ListView.End)
        else
            list.positionViewAtIndex(index, ListView.Contain)
        list.forceLayout()
        return list.itemAtIndex(index)
    }

    // Tab into a record: its first control (last, going back), else its card.
    function _enterRecord(index, forward) {
        const target = page._bringIn(index)
        if (!target)
            return false
        const stops = page._stopsIn(target)
        if (stops.length === 0)
            page._focusRecord(target.focusTarget ?? target, forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        else
            stops[forward ? 0 : stops.length - 1].forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        return true
    }

    // Tab and Shift+Tab go by the records as they stand on screen, not by the order the
    // list made its rows in: through a record's controls, then on to the next record's
    // first control (back: the previous record's last), and out of the list past the
    // last (first) record.
    function _tab(forward) {
        const window = page.Window.window
        if (!window || page.columns > 0 || !list.visible || list.count === 0)
            return false
        const item = window.activeFocusItem
        if (!item || page._inPopup(item))
            return false
        const slot = page._slotOf(item, list)
        if (!slot) {
            // Coming in from outside: at the first record, or from below at the last.
            if (!item.activeFocusOnTab)
                return false
            const next = item.nextItemInFocusChain(forward)
            if (!next || !page._within(next, list))
                return false
            return page._enterRecord(forward ? 0 : list.count - 1, forward)
        }
        const stops = page._stopsIn(slot)
        const at = stops.findIndex((stop) => stop === item || page._within(item, stop))
        const reason = forward ? Qt.TabFocusReason : Qt.BacktabFocusReason
        if (forward && at < stops.length - 1) {
            stops[at + 1].forceActiveFocus(reason)
            return true
        }
        if (!forward && at > 0) {
            stops[at - 1].forceActiveFocus(reason)
            return true
        }
        const index = list.indexAt(slot.x + 1, slot.y + 1)
        const to = index + (forward ? 1 : -1)
        if (index >= 0 && to >= 0 && to < list.count)
            return page._enterRecord(to, forward)
        // Out of the list: the first stop past it, whichever rows it made.
        let out = item
        for (let i = 0; i < 500 && out && page._within(out, list); ++i)
            out = out.nextItemInFocusChain(forward)
        if (!out || out === item)
            return false
        out.forceActiveFocus(reason)
        return true
    }

    // After sign-in or a change of screen the keyboard starts on this screen: the page
    // holds the focus while it loads and hands it to the first record (the screen's first
    // control when there is none) once they are there, unless the person moved it
    // meanwhile.
    Component.onCompleted: Qt.callLater(page._holdFocus)

    function _holdFocus() {
        const window = page.Window.window
        if (!window || !page.visible)
            return
        const item = window.activeFocusItem
        if (item && (page._within(item, page) || page._inPopup(item)))
            return
        page.forceActiveFocus(Qt.OtherFocusReason)
    }

    function _placeFocus() {
        const window = page.Window.window
        if (!window || !page.visible)
            return
        const item = window.activeFocusItem
        if (item !== page && item !== list && item !== grid)
            return
        if (page.columns > 0 && grid.visible && grid.count > 0) {
            grid.currentIndex = Math.max(0, grid.currentIndex)
            grid.forceActiveFocus(Qt.OtherFocusReason)
            return
        }
        if (page.columns === 0 && list.visible && list.count > 0) {
            const first = page._bringIn(0)
            if (first) {
                page._focusRecord(first.focusTarget ?? first, Qt.OtherFocusReason)
                return
            }
        }
        const first = page.nextItemInFocusChain(true)
        if (first && page._within(first, page))
            first.forceActiveFocus(Qt.OtherFocusReason)
    }

    // Qt 6.4 leaves the focus on a control that is hidden (On the way, once the run is
    // under way): it goes on as if the control had been taken away.
    Connections {
        target: page._focusOnControl ? page._focusItem : null
        function onVisibleChanged() {
            const item = page._focusItem
            if (item && !item.visible && item.activeFocus && page._focusSlot && page._focusSlot.visible)
                page._controlGone(page._focusSlot)
        }
    }

    TabOrder {
        scope: list
        step: page._tab
    }

    Connections {
        target: page.Window.window
        ignoreUnknownSignals: true
        function onCoveredFromBottomChanged() { Qt.callLater(page._keepFocusInView) }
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
            if (!page._focusPlaced) {
                page._focusPlaced = true
                Qt.callLater(page._placeFocus)
            }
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
                    const target = page._bringIn(to)
                    const card = target ? (target.focusTarget ?? target) : null
                    if (card)
                        page._focusRecord(card)
                }
                onHeightChanged: Qt.callLater(page._keepFocusInView)

                ScrollBar.vertical: QuietScrollBar {}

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

                onHeightChanged: Qt.callLater(page._keepFocusInView)
                onCurrentIndexChanged: Qt.callLater(page._keepFocusInView)

                ScrollBar.vertical: QuietScrollBar {}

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
