import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Wrenhaven

// A modal question with one text field. `answer` carries the field's text when the
// accepting button (or Enter in a one-line field, Ctrl+Enter in a multi-line one)
// closes it; Cancel, Escape and a tap outside close it without one. Every opening
// starts from an empty field. With a `check`, an answer it finds a problem with keeps
// the dialog open and the problem under the field, so nobody walks away believing
// something was reported. The hint stands under the field, wrapped, so no width cuts it.
GarageDialog {
    id: dialog

    property string fieldLabel
    property string hint
    property string suffix
    property bool multiline: false
    property int visibleLines: 3
    property bool numeric: false
    property string acceptText
    // function(text) giving the problem to show, or "" when the text may go.
    property var check: null
    property string problem

    signal answer(string text)

    function accept() {
        const text = dialog.multiline ? area.text : line.text
        const found = dialog.check ? dialog.check(text) : ""
        if (found) {
            dialog.problem = found
            ;(dialog.multiline ? area : line).forceActiveFocus()
            return
        }
        dialog.close()
        dialog.answer(text)
    }

    titleName: "askDialogTitle"
    preferredWidth: 460
    bottomPadding: 0

    onAboutToShow: {
        line.text = ""
        area.text = ""
        dialog.problem = ""
    }
    onOpened: (dialog.multiline ? area : line).forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: 6

        Label {
            visible: dialog.fieldLabel !== ""
            text: dialog.fieldLabel
            Accessible.ignored: true
            font.pixelSize: GarageTheme.bodySize
            font.weight: Font.DemiBold
            color: dialog.problem ? GarageTheme.fieldProblem : GarageTheme.surfaceVariantInk
        }

        RowLayout {
            visible: !dialog.multiline
            spacing: 8

            TextField {
                id: line
                objectName: "askDialogLine"
                Layout.fillWidth: true
                inputMethodHints: dialog.numeric ? Qt.ImhFormattedNumbersOnly : Qt.ImhNone
                leftPadding: GarageTheme.fieldPaddingH
                rightPadding: GarageTheme.fieldPaddingH
                topPadding: GarageTheme.fieldPaddingV
                bottomPadding: GarageTheme.fieldPaddingV
                font.pixelSize: GarageTheme.fieldTextSize
                color: GarageTheme.surfaceInk
                selectByMouse: true
                Material.accent: GarageTheme.primary
                // Read by the program's own account of a field (quick_accessibility.h):
                // Qt 6.4 puts the placeholder in place of a description.
                readonly property string spokenName: dialog.fieldLabel !== "" ? dialog.fieldLabel : dialog.title
                readonly property string spokenDescription: dialog.problem || dialog.hint
                // Only the field on show is there for a screen reader.
                Accessible.ignored: dialog.multiline
                Accessible.name: spokenName
                Accessible.description: spokenDescription
                onAccepted: dialog.accept()
                onTextEdited: dialog.problem = ""
                background: FieldFrame {
                    input: line
                    problem: dialog.problem !== ""
                }
            }

            Label {
                visible: dialog.suffix !== ""
                text: dialog.suffix
                color: GarageTheme.secondaryText
                font.pixelSize: GarageTheme.fieldTextSize
            }
        }

        ScrollView {
            id: areaScroll
            visible: dialog.multiline
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(area.implicitHeight,
                                             dialog.visibleLines * area.font.pixelSize * 1.4 + area.topPadding + area.bottomPadding)

            TextArea {
                id: area
                objectName: "askDialogArea"
                wrapMode: TextEdit.Wrap
                inputMethodHints: Qt.ImhMultiLine
                leftPadding: GarageTheme.fieldPaddingH
                rightPadding: GarageTheme.fieldPaddingH
                topPadding: 14
                bottomPadding: 14
                font.pixelSize: GarageTheme.fieldTextSize
                color: GarageTheme.surfaceInk
                selectByMouse: true
                Material.accent: GarageTheme.primary
                readonly property string spokenName: dialog.title
                readonly property string spokenDescription: dialog.problem || dialog.hint
                Accessible.ignored: !dialog.multiline
                Accessible.name: spokenName
                Accessible.description: spokenDescription
                background: FieldFrame {
                    input: area
                    problem: dialog.problem !== ""
                }
                onTextChanged: if (dialog.problem !== "" && activeFocus) dialog.problem = ""
                // Tab is for leaving the field, as in every other field of the program; a
                // reason or a note has no use for a tab character. Ctrl+Enter sends it, as
                // Enter does in a one-line field.
                Keys.onTabPressed: (event) => {
                    // Shift+Tab may come as Tab with Shift rather than as Backtab.
                    if (event.modifiers & Qt.ShiftModifier)
                        acceptButton.forceActiveFocus(Qt.BacktabFocusReason)
                    else
                        cancelButton.forceActiveFocus(Qt.TabFocusReason)
                    event.accepted = true
                }
                Keys.onBacktabPressed: (event) => {
                    acceptButton.forceActiveFocus(Qt.BacktabFocusReason)
                    event.accepted = true
                }
                Keys.onReturnPressed: (event) => area._enter(event)
                Keys.onEnterPressed: (event) => area._enter(event)

                function _enter(event) {
                    if (event.modifiers & Qt.ControlModifier)
                        dialog.accept()
                    else
                        event.accepted = false
                }
            }
        }

        // The problem found by the check, or else the hint: under the field, wrapped.
        Text {
            objectName: dialog.problem !== "" ? "askDialogProblem" : "askDialogHint"
            Layout.fillWidth: true
            Layout.leftMargin: GarageTheme.fieldPaddingH
            visible: text !== ""
            text: dialog.problem || dialog.hint
            color: dialog.problem ? GarageTheme.fieldProblem : GarageTheme.surfaceVariantInk
            font.pixelSize: GarageTheme.smallSize
            wrapMode: Text.Wrap
            Accessible.ignored: true
        }
    }

    footer: RowLayout {
        spacing: 8

        Item { Layout.fillWidth: true }

        TextButton {
            id: cancelButton
            objectName: "askDialogCancel"
            text: qsTr("Cancel")
            Layout.topMargin: 8
            Layout.bottomMargin: 16
            onClicked: dialog.close()
        }

        FilledButton {
            id: acceptButton
            objectName: "askDialogAccept"
            text: dialog.acceptText
            Layout.topMargin: 8
            Layout.bottomMargin: 16
            Layout.rightMargin: 24
            onClicked: dialog.accept()
        }
    }
}
