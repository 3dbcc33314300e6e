import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Wrenhaven

// A labelled, outlined text field with an optional explanatory line under it. A
// problem found by a check replaces the explanatory line in the error colour.
ColumnLayout {
    id: field

    property string label
    property string helperText
    property int helperLines: 2
    property string problem
    // A message about the field shown elsewhere than under it (the outcome of a search
    // run from it): a screen reader gives it with the field, as it does the line under it.
    property string message
    property alias text: input.text
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints
    property alias input: input
    // The action the on-screen keyboard offers for Enter.
    property int enterKeyType: Qt.EnterKeyDefault

    signal accepted()

    spacing: 6

    // The field itself carries this as its name.
    Label {
        text: field.label
        Accessible.ignored: true
        font.pixelSize: GarageTheme.bodySize
        font.weight: Font.DemiBold
        color: field.problem ? GarageTheme.fieldProblem : GarageTheme.surfaceVariantInk
    }

    TextField {
        id: input

        // What a screen reader says of the field (quick_accessibility.h): Qt 6.4 drops
        // the Accessible name of a password field and replaces the Accessible
        // description when a screen reader starts. The description is what the line
        // under the field says, the check's message when there is one.
        readonly property string spokenName: field.label
        readonly property string spokenDescription: field.problem || field.message || field.helperText

        Layout.fillWidth: true
        Accessible.name: spokenName
        Accessible.description: spokenDescription
        Accessible.passwordEdit: echoMode !== TextInput.Normal
        leftPadding: GarageTheme.fieldPaddingH
        rightPadding: GarageTheme.fieldPaddingH
        topPadding: GarageTheme.fieldPaddingV
        bottomPadding: GarageTheme.fieldPaddingV
        font.pixelSize: GarageTheme.fieldTextSize
        color: GarageTheme.surfaceInk
        selectByMouse: true
        passwordCharacter: "\u2022"
        Material.accent: GarageTheme.primary
        onAccepted: field.accepted()
        EnterKey.type: field.enterKeyType

        background: FieldFrame {
            input: input
            problem: field.problem !== ""
        }
    }

    // Read out as the field's description instead.
    Label {
        objectName: "fieldNote"
        Accessible.ignored: true
        Layout.fillWidth: true
        Layout.leftMargin: GarageTheme.fieldPaddingH
        visible: text !== ""
        text: field.problem || field.helperText
        color: field.problem ? GarageTheme.fieldProblem : GarageTheme.surfaceVariantInk
        font.pixelSize: GarageTheme.smallSize
        wrapMode: Text.Wrap
        maximumLineCount: field.problem ? 2 : field.helperLines
        elide: Text.ElideRight
    }
}
