import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// The job cards on which the signed-in technician has operations. Only the user's own
// operations are drawn; the clock and notes go through the outbox.
AsyncList {
    id: screen

    objectName: "technicianScreen"
    title: qsTr("My jobs")
    method: "wrenhaven.garage_core.technician.my_jobs"
    parser: AsyncListController.Technician
    emptyText: qsTr("No jobs are assigned to you right now.")

    PendingWrites {
        id: outbox
        services: Services
        idKey: "job_card"
        // The labels begin with the clock's action; the card's buttons say it so.
        words: ({ "start": qsTr("Start"), "pause": qsTr("Pause"), "complete": qsTr("Done") })
    }

    delegate: Item {
        id: slot

        required property var record
        // Holds the keyboard's focus when the focused control of the card goes away.
        readonly property Item focusTarget: card

        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: card.implicitHeight + 12
        height: implicitHeight

        JobCard {
            id: card
            job: slot.record
            outboxLine: outbox.lines[String(slot.record.name)] ?? ""
            earlier: (outbox.entries[String(slot.record.name)] ?? ({})).earlier ?? []
            discardEarlier: function() { return outbox.discardEarlier(card, String(slot.record.name)) }
            changed: function() { return screen.refresh() }
            width: Math.min(slot.width - 2 * GarageTheme.gap, 760)
            x: (slot.width - width) / 2
            y: 12
        }

        // A pooled row is only left undrawn by the list (Qt 6.4): hidden, a screen
        // reader no longer finds it, nor the focus its controls.
        ListView.onPooled: {
            card.closeDialogs()
            slot.visible = false
        }
        ListView.onReused: slot.visible = true
    }

    component StatusChip: Control {
        id: chip

        property string status

        objectName: "statusChip"
        horizontalPadding: 10
        verticalPadding: 4
        implicitHeight: Math.max(28, implicitContentHeight + topPadding + bottomPadding)
        visible: status !== ""

        contentItem: Label {
            text: chip.status
            font.pixelSize: GarageTheme.smallSize + 1
            font.weight: Font.DemiBold
            color: GarageTheme.surfaceInk
            verticalAlignment: Text.AlignVCenter
        }

        background: Rectangle {
            objectName: "statusChipGround"
            radius: 8
            color: JobLogic.statusChipColor(chip.status, GarageTheme.surfaceContainerHighest)
        }
    }

    component OperationRow: RowLayout {
        id: row

        property var job: ({})
        property var operation: ({})
        property var changed: function() {}

        readonly property string _side: JobLogic.side(operation)

        function _clock(action) {
            WriteSender.send(Services, row, "wrenhaven.garage_core.technician.clock",
                             JobLogic.clockArgs(job, operation, action), JobLogic.clockLabel(action, operation))
                .then(function(sent) { if (sent === true) row.changed() })
        }

        objectName: "operationRow"
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                objectName: "operationDescription"
                Layout.fillWidth: true
                text: row.operation.description ?? ""
                font.pixelSize: GarageTheme.bodySize + 1
                font.weight: Font.DemiBold
                color: GarageTheme.surfaceInk
                wrapMode: Text.Wrap
            }

            Label {
                objectName: "operationDetail"
                Layout.fillWidth: true
                text: JobLogic.detailLine(row.operation)
                font.pixelSize: GarageTheme.smallSize
                color: GarageTheme.secondaryText
                wrapMode: Text.Wrap
            }
        }

        GarageIcon {
            objectName: "operationDone"
            visible: row._side === "completed"
            name: "check_circle"
            color: GarageTheme.readyInk
        }

        ActionButton {
            objectName: row.operation.running_since == null ? "operationStart" : "operationPause"
            visible: row._side === "clock"
            focusPlace: "clock " + (row.operation.name ?? "")
            kind: row.operation.running_since == null ? "filled" : "tonal"
            text: row.operation.running_since == null ? qsTr("Start") : qsTr("Pause")
            onClicked: row._clock(JobLogic.clockAction(row.operation))
        }

        ActionButton {
            objectName: "operationComplete"
            visible: row._side === "clock"
            kind: "outlined"
            text: qsTr("Done")
            // Done cannot be taken back. A keyboard's Enter or Space may land on it after
            // a reload or a dialog moved the focus, so from the keyboard it asks first; a
            // press with a finger or a pointer was aimed at this very button and goes at once.
            onClicked: fromKeyboard ? confirmDone.open() : row._clock("complete")
        }

        ConfirmDialog {
            id: confirmDone
            name: "completeOperation"
            title: qsTr("Mark as done?")
            text: qsTr("\u201C%1\u201D is reported as done and cannot be started again.").arg(row.operation.description ?? "")
            confirmText: qsTr("Done")
            onConfirmed: row._clock("complete")
        }

        // Why there is no button here. A hover alone would leave the keyboard and a
        // finger without the reason: it shows on focus and on press-and-hold as well.
        Control {
            id: lock
            objectName: "operationLocked"
            visible: row._side === "locked"
            implicitWidth: GarageTheme.touchTarget
            implicitHeight: GarageTheme.touchTarget
            focusPolicy: Qt.TabFocus
            Accessible.role: Accessible.StaticText
            Accessible.name: lockTip.text
            Accessible.focusable: true

            property bool _held: false

            contentItem: Item {
                GarageIcon {
                    anchors.centerIn: parent
                    name: "lock_clock"
                    color: GarageTheme.outline
                }
            }
            background: Item {
                FocusRing {
                    control: lock
                    shapeRadius: width / 2
                }
            }

            HoverHandler { id: lockHover }
            TapHandler {
                onLongPressed: {
                    lock._held = true
                    letGo.restart()
                }
            }
            // Long enough to read after the finger has come off.
            Timer {
                id: letGo
                interval: 4000
                onTriggered: lock._held = false
            }
            ToolTip {
                id: lockTip
                objectName: "lockTip"
                text: qsTr("Waiting for the customer to approve")
                visible: lockHover.hovered || lock.visualFocus || lock._held
                delay: lock.visualFocus || lock._held ? 0 : 400
            }
        }
    }

    component JobCard: Card {
        id: jobCard

        property var job: ({})
        property var changed: function() {}
        property string outboxLine
        // Refused attempts a later one of the same kind has overtaken, and how to drop them.
        property var earlier: []
        property var discardEarlier: function() {}

        readonly property var _mine: JobLogic.myOperations(job)

        function closeDialogs() {
            noteDialog.close()
        }

        function _addNote() {
            noteDialog.open()
        }

        function _sendNote(typed) {
            const note = typed.trim()
            if (note === "" || !jobCard.visible)
                return
            WriteSender.send(Services, jobCard, "wrenhaven.garage_core.technician.add_note",
                             JobLogic.noteArgs(job, note), JobLogic.noteLabel(job, note))
        }

        objectName: "jobCard"
        takesKeyboardFocus: true
        padding: GarageTheme.gap
        Accessible.role: Accessible.ListItem
        Accessible.name: plateText.text

        ColumnLayout {
            width: parent.width
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                Label {
                    id: plateText
                    objectName: "jobPlate"
                    Layout.fillWidth: true
                    text: JobLogic.plate(jobCard.job)
                    font.pixelSize: GarageTheme.titleSize
                    font.weight: Font.Bold
                    color: GarageTheme.surfaceInk
                    elide: Text.ElideRight
                }

                StatusChip {
                    status: jobCard.job.status ?? ""
                }
            }

            Label {
                objectName: "jobModel"
                Layout.fillWidth: true
                visible: jobCard.job.vehicle_model != null
                text: jobCard.job.vehicle_model ?? ""
                font.pixelSize: GarageTheme.bodySize
                color: GarageTheme.surfaceInk
            }

            Label {
                objectName: "comebackChip"
                visible: JobLogic.isComeback(jobCard.job)
                text: qsTr("Comeback")
                color: GarageTheme.brandInk
                font.pixelSize: GarageTheme.smallSize
                font.weight: Font.DemiBold
                leftPadding: 10
                rightPadding: 10
                topPadding: 4
                bottomPadding: 4
                background: Rectangle { radius: 8; color: GarageTheme.refusal }
            }

            Label {
                objectName: "jobComplaint"
                Layout.fillWidth: true
                Layout.topMargin: 4
                visible: text !== ""
                text: jobCard.job.complaint ?? ""
                font.pixelSize: GarageTheme.bodySize
                color: GarageTheme.surfaceInk
                wrapMode: Text.Wrap
            }

            Item { implicitHeight: 8 }

            Repeater {
                model: jobCard._mine

                OperationRow {
                    required property var modelData
                    Layout.fillWidth: true
                    job: jobCard.job
                    operation: modelData
                    changed: jobCard.changed
                }
            }

            Label {
                objectName: "nothingMine"
                Layout.fillWidth: true
                visible: jobCard._mine.length === 0
                text: qsTr("Nothing on this job is assigned to you yet.")
                font.pixelSize: GarageTheme.smallSize
                color: GarageTheme.secondaryText
                wrapMode: Text.Wrap
            }

            // The same size and outline as the card's other actions.
            ActionButton {
                objectName: "addNote"
                Layout.topMargin: 6
                kind: "outlined"
                iconName: "note_add"
                text: qsTr("Add a note")
                onClicked: jobCard._addNote()
            }

            Label {
                objectName: "outboxLine"
                Layout.fillWidth: true
                Layout.topMargin: 6
                visible: text !== ""
                text: jobCard.outboxLine
                font.pixelSize: GarageTheme.smallSize
                color: text.startsWith(qsTr("Refused")) ? GarageTheme.refusalText : GarageTheme.secondaryText
                wrapMode: Text.Wrap
            }

            TextButton {
                objectName: "discardEarlier"
                visible: jobCard.earlier.length > 0
                text: qsTr("Discard the earlier attempt")
                onClicked: jobCard.discardEarlier()
            }
        }

        AskDialog {
            id: noteDialog
            objectName: "noteDialog"
            title: qsTr("Note on this job")
            hint: qsTr("What the advisor needs to know")
            multiline: true
            visibleLines: 4
            check: (text) => JobLogic.noteProblem(text)
            acceptText: qsTr("Save")
            onAnswer: (text) => jobCard._sendNote(text)
        }
    }
}
