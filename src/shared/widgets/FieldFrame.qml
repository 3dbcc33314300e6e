import QtQuick
import Wrenhaven

// The outline every text field of the program wears: thicker and in the primary colour
// while the field has the focus, in the error colour while it shows a problem.
Rectangle {
    required property Item input
    property bool problem: false

    implicitHeight: GarageTheme.fieldPaddingV * 2 + 22
    radius: GarageTheme.fieldRadius
    color: "transparent"
    border.width: input.activeFocus ? 2 : 1
    border.color: problem ? GarageTheme.fieldProblem
                          : input.activeFocus ? GarageTheme.primary : GarageTheme.outline
}
