import QtQuick
import QtQuick.Controls

// Gives the keyboard's focus back to the control that held it when `popup` opened, once
// the popup has closed: Escape or Cancel leaves a keyboard user where they were, never
// at the top of the window. A control that went away meanwhile is not brought back.
QtObject {
    id: keeper

    required property QtObject popup

    property Item _opener: null
    property bool _openerShowedRing: false

    function _within(item, ancestor) {
        for (let at = item; at && ancestor; at = at.parent) {
            if (at === ancestor)
                return true
        }
        return false
    }

    readonly property Connections _popupEvents: Connections {
        target: keeper.popup

        function onAboutToShow() {
            const host = keeper.popup.parent
            keeper._opener = host && host.Window.window ? host.Window.window.activeFocusItem : null
            keeper._openerShowedRing = keeper._opener !== null && keeper._opener.visualFocus === true
        }

        function onClosed() {
            const opener = keeper._opener
            keeper._opener = null
            if (!opener || !opener.visible || !opener.enabled || !opener.Window.window)
                return
            // Another popup opened while this one was closing has the focus now: leave it.
            const now = opener.Window.window.activeFocusItem
            const own = keeper.popup.contentItem ? keeper.popup.contentItem.parent : null
            if (now && keeper._within(now, opener.Overlay.overlay) && !keeper._within(now, own))
                return
            opener.forceActiveFocus(keeper._openerShowedRing ? Qt.TabFocusReason : Qt.OtherFocusReason)
        }
    }
}
