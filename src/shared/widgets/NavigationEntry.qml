import QtQuick
import QtQuick.Controls
import Wrenhaven

// One destination in a navigation rail or bar. "compact": the icon alone in its
// indicator (a narrow rail); "extended": icon and label side by side (a wide rail);
// "stacked": the label under the icon (a bottom bar). Only the selected entry is a stop
// of the Tab key; the rail or bar moves between entries with the arrow keys, and Enter
// or Space opens the one with the focus.
AbstractButton {
    id: entry

    property string glyph
    property string mode: "compact"

    readonly property color ink: checked ? GarageTheme.secondaryContainerInk : GarageTheme.surfaceVariantInk

    objectName: "navigationEntry"
    checkable: false
    focusPolicy: checked ? Qt.TabFocus : Qt.NoFocus
    hoverEnabled: true
    Accessible.name: text
    Accessible.role: Accessible.PageTab
    Accessible.selectable: true
    Accessible.selected: checked
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    implicitWidth: mode === "extended" ? 240 : mode === "stacked" ? 80 : 72
    implicitHeight: mode === "stacked" ? 64 : 56

    contentItem: Item {
        // The indicator: a pill behind the icon, or behind the whole row when extended.
        Rectangle {
            id: indicator
            x: entry.mode === "extended" ? 0 : (parent.width - width) / 2
            y: entry.mode === "stacked" ? 4 : (parent.height - height) / 2
            width: entry.mode === "extended" ? parent.width : entry.mode === "stacked" ? 64 : 56
            height: entry.mode === "extended" ? 56 : 32
            radius: height / 2
            color: entry.checked ? GarageTheme.secondaryContainer
                                 : Qt.rgba(GarageTheme.surfaceInk.r, GarageTheme.surfaceInk.g, GarageTheme.surfaceInk.b,
                                           entry.down ? 0.12 : entry.hovered ? 0.08 : 0)

            Behavior on color { ColorAnimation { duration: 120 } }

            FocusRing {
                control: entry
                shapeRadius: indicator.radius
            }
        }

        GarageIcon {
            id: glyphItem
            name: entry.glyph
            color: entry.ink
            size: GarageTheme.iconSize
            x: entry.mode === "extended" ? 16 : (parent.width - width) / 2
            y: entry.mode === "stacked" ? indicator.y + (indicator.height - height) / 2 : (parent.height - height) / 2
        }

        Label {
            objectName: "navigationLabel"
            visible: entry.mode !== "compact"
            text: entry.text
            color: entry.checked ? GarageTheme.surfaceInk : GarageTheme.surfaceVariantInk
            font.pixelSize: entry.mode === "stacked" ? GarageTheme.smallSize : GarageTheme.bodySize
            font.weight: entry.checked ? Font.DemiBold : Font.Medium
            elide: Text.ElideRight
            x: entry.mode === "extended" ? glyphItem.x + glyphItem.width + 12 : 0
            y: entry.mode === "stacked" ? indicator.y + indicator.height + 4 : (parent.height - height) / 2
            width: entry.mode === "extended" ? parent.width - x - 16 : parent.width
            horizontalAlignment: entry.mode === "stacked" ? Text.AlignHCenter : Text.AlignLeft
        }
    }

    background: null

    // Icons alone say little: the label comes up on hover and on keyboard focus, beside
    // the rail rather than over the entry above.
    ToolTip {
        objectName: "navigationTip"
        parent: entry
        x: entry.width + 4
        y: (entry.height - height) / 2
        text: entry.text
        visible: entry.mode === "compact" && (entry.hovered || entry.visualFocus)
        delay: entry.visualFocus ? 0 : 600
    }
}
