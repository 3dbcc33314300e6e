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
            if (opener && opener.visible && opener.enabled && opener.Window.window)
                opener.forceActiveFocus(keeper._openerShowedRing ? Qt.TabFocusReason : Qt.OtherFocusReason)
        }
    }
}
