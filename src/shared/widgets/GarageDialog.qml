import QtQuick
import QtQuick.Controls
import Wrenhaven

// The one look of every dialog: a raised surface with large round corners, centred,
// over the same dark scrim in light and dark (the style's own lightens a dark window).
// Modal; Escape or a press outside close it, and the focus goes back to where it was.
Dialog {
    id: dialog

    // The header's object name, for tests and tools.
    property string titleName: "dialogTitle"
    // As wide as this where the window allows. Set, never taken from the wrapped texts
    // inside, which would size themselves by the dialog in turn.
    property real preferredWidth: 468

    // Drawn over the whole window wherever it is declared (a list row, say), and sized by it.
    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: Overlay.overlay
    margins: 24
    width: Math.min(preferredWidth, (Overlay.overlay ? Overlay.overlay.width : preferredWidth) - 2 * margins)
    padding: 24
    topPadding: 16
    bottomPadding: 16

    background: Rectangle {
        color: GarageTheme.dialogBackground
        radius: GarageTheme.dialogRadius
    }

    Overlay.modal: Rectangle { color: GarageTheme.scrim }

    header: Text {
        objectName: dialog.titleName
        text: dialog.title
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        color: GarageTheme.surfaceInk
        font.pixelSize: GarageTheme.titleSize
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    readonly property ReturnsFocus _focusBack: ReturnsFocus { popup: dialog }
}
