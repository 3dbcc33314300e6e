import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Wrenhaven

// A modal question with one text field. `answer` carries the field's text when the
// accepting button (or Enter in a one-line field, Ctrl+Enter in a multi-line one)
// closes it; Cancel, Escape and a tap outside close it without one. Every opening starts from an empty field. With a
// `check`, an answer it finds a problem with keeps the dialog open and the problem
// under the field, so nobody walks away believing something was reported.
Dialog {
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

    anchors.centerIn: Overlay.overlay
    width: Math.min(460, Overlay.overlay ? Overlay.overlay.width - 32 : 460)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Material.background: GarageTheme.cardBackground

    onAboutToShow: {
        line.text = ""
        area.text = ""
        dialog.problem = ""
    }
    onOpened: (dialog.multiline ? area : line).forceActiveFocus()

    header: Text {
        objectName: "askDialogTitle"
        text: dialog.title
        padding: 24
        bottomPadding: 8
        font.pixelSize: GarageTheme.titleSize
        color: GarageTheme.surfaceInk
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    contentItem: ColumnLayout {
        spacing: 6

        Label {
            visible: dialog.fieldLabel !== ""
            text: dialog.fieldLabel
            Accessible.ignored: true
            font.pixelSize: GarageTheme.bodySize
            color: GarageTheme.secondaryText
        }

        RowLayout {
            visible: !dialog.multiline
            spacing: 8

            TextField {
                id: line
                objectName: "askDialogLine"
                Layout.fillWidth: true
                inputMethodHints: dialog.numeric ? Qt.ImhFormattedNumbersOnly : Qt.ImhNone
                placeholderText: dialog.hint
                color: GarageTheme.surfaceInk
                Accessible.name: dialog.fieldLabel !== "" ? dialog.fieldLabel : dialog.title
                Accessible.description: dialog.problem || dialog.hint
                onAccepted: dialog.accept()
                onTextEdited: dialog.problem = ""
            }

            Label {
                visible: dialog.suffix !== ""
                text: dialog.suffix
                color: GarageTheme.secondaryText
                font.pixelSize: GarageTheme.fieldTextSize
            }
        }

        ScrollView {
            visible: dialog.multiline
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(area.implicitHeight,
                                             dialog.visibleLines * area.font.pixelSize * 1.4 + area.topPadding + area.bottomPadding)

            TextArea {
                id: area
                objectName: "askDialogArea"
                wrapMode: TextEdit.Wrap
                placeholderText: dialog.hint
                inputMethodHints: Qt.ImhMultiLine
                color: GarageTheme.surfaceInk
                Accessible.name: dialog.title
                Accessible.description: dialog.problem || dialog.hint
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

        Text {
            objectName: "askDialogProblem"
            Layout.fillWidth: true
            visible: dialog.problem !== ""
            text: dialog.problem
            color: GarageTheme.fieldProblem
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
            Layout.bottomMargin: 16
            onClicked: dialog.close()
        }

        FilledButton {
            id: acceptButton
            objectName: "askDialogAccept"
            text: dialog.acceptText
            Layout.bottomMargin: 16
            Layout.rightMargin: 24
            onClicked: dialog.accept()
        }
    }
}
