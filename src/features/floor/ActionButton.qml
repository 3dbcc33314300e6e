import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// A card's action: an optional icon before its label, filled, tonal (a softer fill)
// or outlined. Enter and Space both press it.
Button {
    id: button

    property string iconName: ""
    // "filled", "tonal" or "outlined".
    property string kind: "filled"
    // Buttons that stand in for each other in one place (Start, then Pause) share it:
    // when one goes, the keyboard's focus goes to the one that took its place.
    property string focusPlace: ""
    // Whether the click being handled came from Enter or Space rather than from a pointer
    // or a finger: a key may land on this button after a reload or a dialog moved the focus.
    readonly property bool fromKeyboard: _keyClick
    property bool _keyClick: false
    property bool _spaceDown: false

    readonly property color ink: kind === "filled" ? GarageTheme.primaryInk
                                : kind === "tonal" ? GarageTheme.secondaryContainerInk : GarageTheme.primary

    implicitHeight: GarageTheme.touchTarget
    topInset: 0
    bottomInset: 0
    leftPadding: iconName !== "" ? 16 : 20
    rightPadding: 20
    font.pixelSize: GarageTheme.bodySize + 1
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: _clickByKey()
    Keys.onEnterPressed: _clickByKey()
    // Space is the button's own: it presses on the key going down and clicks on it going up.
    Keys.onSpacePressed: (event) => {
        _spaceDown = true
        _keyClick = true
        event.accepted = false
    }
    Keys.onReleased: (event) => {
        if (event.key === Qt.Key_Space)
            _spaceDown = false
        event.accepted = false
    }
    onPressed: if (!_spaceDown) _keyClick = false

    function _clickByKey() {
        if (!enabled)
            return
        _keyClick = true
        clicked()
        _keyClick = false
    }

    contentItem: RowLayout {
        spacing: 8

        GarageIcon {
            visible: button.iconName !== ""
            name: button.iconName
            size: 20
            color: button.ink
        }

        Label {
            text: button.text
            font: button.font
            color: button.ink
            elide: Text.ElideRight
        }
    }

    background: Rectangle {
        radius: GarageTheme.buttonRadius
        color: button.kind === "filled" ? GarageTheme.primary
             : button.kind === "tonal" ? GarageTheme.secondaryContainer : "transparent"
        border.width: button.kind === "outlined" ? 1 : 0
        border.color: GarageTheme.outline

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.ink
            opacity: button.down ? 0.16 : button.hovered ? 0.08 : 0
        }

        FocusRing {
            control: button
            shapeRadius: GarageTheme.buttonRadius
        }
    }
}
