import QtQuick
import QtQuick.Controls
import Wrenhaven

// A flat card: rounded, outlined by a hairline, no shadow. Not a Tab stop of its own,
// but it can hold the keyboard's focus for a control of it that went away, and shows
// the ring while it does.
Pane {
    id: card

    padding: GarageTheme.gap

    background: Rectangle {
        radius: GarageTheme.cardRadius
        color: GarageTheme.cardBackground
        border.width: 1
        border.color: GarageTheme.cardOutline

        FocusRing {
            control: card
            shapeRadius: GarageTheme.cardRadius
        }
    }
}
