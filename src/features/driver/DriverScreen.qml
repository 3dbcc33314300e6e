import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// The signed-in driver's collections and deliveries. Every report goes through the
// outbox; a card changes only when the server's next answer says so.
AsyncList {
    id: screen

    objectName: "driverScreen"
    title: qsTr("My runs")
    method: "wrenhaven.garage_reception.movements.my_runs"
    parser: AsyncListController.Driver
    emptyText: qsTr("No collections or deliveries are scheduled for you today.")

    PendingWrites {
        id: outbox
        services: Services
        idKey: "movement"
        shortLabels: true
    }

    delegate: Item {
        id: slot

        required property var record
        // Holds the keyboard's focus when the focused control of the card goes away.
        readonly property Item focusTarget: card
        // What the list's own tests and a screen reader look for in a row.
        readonly property string title: RunLogic.plate(record)

        objectName: "recordRow"
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: card.implicitHeight + 12
        height: implicitHeight

        RunCard {
            id: card
            movement: slot.record
            outboxLine: outbox.lineOf(outbox.entries[String(slot.record.name)] ?? ({}), RunLogic.outboxWords(slot.record))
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

    component RunCard: Card {
        id: runCard

        property var movement: ({})
        property var changed: function() {}
        property string outboxLine
        // Refused attempts a later one of the same kind has overtaken, and how to drop them.
        property var earlier: []
        property var discardEarlier: function() {}

        readonly property bool _isPickup: RunLogic.isPickup(movement)
        readonly property var _controls: RunLogic.controls(movement)

        function closeDialogs() {
            odometer.close()
            whatHappened.close()
        }

        function _start() {
            WriteSender.send(Services, runCard, "wrenhaven.garage_reception.movements.start",
                             RunLogic.startArgs(movement), RunLogic.label("start", movement), qsTr("run"))
                .then(function(sent) { if (sent === true) runCard.changed() })
        }

        function _complete() {
            odometer.open()
        }

        function _sendComplete(typed) {
            const km = RunLogic.odometerReading(typed)
            if (km === undefined || !runCard.visible)
                return
            WriteSender.send(Services, runCard, "wrenhaven.garage_reception.movements.complete",
                             RunLogic.completeArgs(movement, km), RunLogic.label("complete", movement), qsTr("handover"))
                .then(function(sent) { if (sent === true) runCard.changed() })
        }

        function _fail() {
            whatHappened.open()
        }

        function _sendFail(typed) {
            const reason = typed.trim()
            if (reason === "" || !runCard.visible)
                return
            WriteSender.send(Services, runCard, "wrenhaven.garage_reception.movements.fail",
                             RunLogic.failArgs(movement, reason), RunLogic.label("fail", movement), qsTr("report"))
                .then(function(sent) { if (sent === true) runCard.changed() })
        }

        objectName: "runCard"
        takesKeyboardFocus: true
        padding: GarageTheme.gap
        Accessible.role: Accessible.ListItem
        Accessible.name: [plateText.text, directionText.text].filter((part) => !!part).join(", ")

        ColumnLayout {
            width: parent.width
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                GarageIcon {
                    objectName: "runDirectionIcon"
                    name: runCard._isPickup ? "download" : "upload"
                    color: GarageTheme.dark ? GarageTheme.primary : GarageTheme.brand
                }

                Label {
                    id: plateText
                    objectName: "runPlate"
                    Layout.fillWidth: true
                    text: RunLogic.plate(runCard.movement)
                    font.pixelSize: GarageTheme.titleSize
                    font.weight: Font.Bold
                    color: GarageTheme.surfaceInk
                    elide: Text.ElideRight
                }

                Chip {
                    objectName: "runStatus"
                    text: runCard.movement.status ?? ""
                    visible: text !== ""
                    tint: GarageTheme.surfaceVariantInk
                }
            }

            Label {
                id: directionText
                objectName: "runDirection"
                Layout.fillWidth: true
                text: RunLogic.directionLine(runCard.movement)
                font.pixelSize: GarageTheme.bodySize + 1
                color: GarageTheme.surfaceInk
                wrapMode: Text.Wrap
            }

            Label {
                objectName: "runAddress"
                Layout.fillWidth: true
                Layout.topMargin: 4
                visible: text !== ""
                text: RunLogic.address(runCard.movement)
                font.pixelSize: GarageTheme.bodySize
                color: GarageTheme.surfaceInk
                wrapMode: Text.Wrap
            }

            Label {
                objectName: "runPromised"
                Layout.fillWidth: true
                visible: text !== ""
                text: RunLogic.promisedText(runCard.movement)
                font.pixelSize: GarageTheme.smallSize
                color: GarageTheme.secondaryText
            }

            Flow {
                Layout.fillWidth: true
                Layout.topMargin: runCard._controls.length > 0 ? 10 : 0
                visible: runCard._controls.length > 0
                spacing: 8

                ActionButton {
                    objectName: "runStart"
                    visible: runCard._controls.indexOf("start") >= 0
                    // On the way, then the handover, in the same place.
                    focusPlace: "next step"
                    text: qsTr("On the way")
                    iconName: "navigation"
                    onClicked: runCard._start()
                }

                ActionButton {
                    objectName: "runComplete"
                    visible: runCard._controls.indexOf("complete") >= 0
                    focusPlace: "next step"
                    text: runCard._isPickup ? qsTr("Collected") : qsTr("Delivered")
                    iconName: "check"
                    onClicked: runCard._complete()
                }

                ActionButton {
                    objectName: "runFail"
                    visible: runCard._controls.indexOf("fail") >= 0
                    kind: "outlined"
                    text: qsTr("Couldn't do it")
                    iconName: "warning_amber"
                    onClicked: runCard._fail()
                }
            }

            Label {
                objectName: "outboxLine"
                Layout.fillWidth: true
                Layout.topMargin: 6
                visible: text !== ""
                text: runCard.outboxLine
                font.pixelSize: GarageTheme.smallSize
                color: text.startsWith(qsTr("Refused")) ? GarageTheme.refusalText : GarageTheme.secondaryText
                wrapMode: Text.Wrap
            }

            TextButton {
                objectName: "discardEarlier"
                visible: runCard.earlier.length > 0
                text: qsTr("Discard the earlier attempt")
                onClicked: runCard.discardEarlier()
            }
        }

        AskDialog {
            id: odometer
            objectName: "odometerDialog"
            title: qsTr("Odometer")
            fieldLabel: qsTr("Kilometres on the clock")
            suffix: qsTr("km")
            numeric: true
            check: (text) => RunLogic.odometerProblem(text)
            acceptText: qsTr("Done")
            onAnswer: (text) => runCard._sendComplete(text)
        }

        AskDialog {
            id: whatHappened
            objectName: "failDialog"
            title: qsTr("What happened?")
            hint: qsTr("Nobody at the address, car blocked in, customer cancelled…")
            multiline: true
            visibleLines: 3
            check: (text) => RunLogic.reasonProblem(text)
            acceptText: qsTr("Report it")
            onAnswer: (text) => runCard._sendFail(text)
        }
    }
}
