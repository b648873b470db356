// The example page: every action goes through the connectors the host hands over.
import QtQuick 2.12
import QtQuick.Window 2.12

Window {
    id: page
    width: 640
    height: 420
    visible: !scripted
    title: "connectors 示例"

    property string imagePath: startImage
    property string recognisedText: ""
    property bool allWent: true

    function report(step, outcome) {
        statusLine.text = step + ": " + outcome
        host.report(step, outcome)
    }

    function capture() {
        var path = fileConnector.captureScreenshot()
        if (path === "") {
            allWent = false
            report("capture", "no image saved")
        } else {
            imagePath = path
            report("capture", path)
        }
    }
    function recognise() {
        report("recognise", "started for " + imagePath)
        ocrConnector.recognizeImage(imagePath)
    }
    function copyText() {
        utilsConnector.copyToClipboard(recognisedText)
        report("copy-text", "handed over")
    }
    function copyImage() {
        var copied = fileConnector.copyImageToClipboard(imagePath)
        if (!copied) allWent = false
        report("copy-image", copied ? "copied" : "refused")
    }
    function openFolder() {
        fileConnector.openScreenshotDir()
        report("open-folder", "asked the desktop to open the screenshot folder")
    }

    // The scripted road; a step that returns false waits for the recognition's outcome.
    property int step: 0
    readonly property var road: [
        function() { recognise(); return false },
        function() { capture(); return true },
        function() { recognise(); return false },
        function() { copyText(); return true },
        function() { copyImage(); return true },
        function() { openFolder(); return true }
    ]
    function next() {
        while (step < road.length) {
            var go = false
            try {
                go = road[step++]()
            } catch (error) {
                allWent = false
                report("error", String(error))
                go = true
            }
            if (!go) return
        }
        host.finish(allWent)
    }

    Connections {
        target: ocrConnector
        function onOcrFinished(text) {
            recognisedText = text
            report("recognised", text)
            if (scripted) Qt.callLater(next)
        }
        function onOcrError(error) {
            allWent = false
            report("recognition failed", error)
            if (scripted) Qt.callLater(next)
        }
    }

    Component.onCompleted: {
        ocrConnector.initialize()
        if (scripted) Qt.callLater(next)
    }

    Column {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        Row {
            spacing: 8
            Repeater {
                model: [
                    { label: "截图", act: capture },
                    { label: "识别", act: recognise },
                    { label: "复制文字", act: copyText },
                    { label: "复制图片", act: copyImage },
                    { label: "打开截图目录", act: openFolder }
                ]
                Rectangle {
                    width: label.implicitWidth + 24
                    height: 36
                    radius: 4
                    color: area.pressed ? "#9ab" : "#cde"
                    Text { id: label; anchors.centerIn: parent; text: modelData.label }
                    MouseArea { id: area; anchors.fill: parent; onClicked: modelData.act() }
                }
            }
        }
        Text { text: "图片: " + imagePath; width: parent.width; elide: Text.ElideMiddle }
        Rectangle {
            width: parent.width
            height: parent.height - 120
            border.color: "#999"
            Text {
                anchors.fill: parent
                anchors.margins: 6
                text: recognisedText
                wrapMode: Text.Wrap
            }
        }
        Text { id: statusLine; width: parent.width; elide: Text.ElideRight }
    }
}
