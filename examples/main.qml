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
    property string errorText: ""
    // isRunning announces only its start, so the page follows the signals instead.
    property bool recognising: false
    property bool capturing: false
    property bool allWent: true

    // A Repeater model drops function values: the buttons carry action names.
    readonly property var buttons: [
        { action: "capture", label: "截图" },
        { action: "recognise", label: "识别" },
        { action: "copy-text", label: "复制文字" },
        { action: "copy-image", label: "复制图片" },
        { action: "open-folder", label: "打开截图目录" }
    ]

    function report(step, outcome) {
        statusLine.text = (step + ": " + host.report(step, outcome)).replace(/\n/g, " | ")
    }
    function fail(step, error) {
        allWent = false
        errorText = error
        report(step, error)
    }

    // Runs one action; false when its outcome comes later by signal.
    function act(action) {
        errorText = ""
        switch (action) {
        case "capture":
            capturing = true
            fileConnector.screenshotRequested()
            return false
        case "recognise":
            report("recognise", "started for " + imagePath)
            ocrConnector.recognizeImage(imagePath)
            return false
        case "copy-text":
            utilsConnector.copyToClipboard(recognisedText)
            report("copy-text", "handed over")
            return true
        case "copy-image":
            if (fileConnector.copyImageToClipboard(imagePath))
                report("copy-image", "copied")
            else if (errorText === "")
                fail("copy-image", "复制图片失败: 不是可读的图片: " + imagePath)
            else
                report("copy-image", "refused")
            return true
        case "open-folder":
            fileConnector.openScreenshotDir()
            report("open-folder", errorText === "" ? "asked the desktop to open the screenshot folder"
                                                   : "failed")
            return true
        }
        throw new Error("no action " + action)
    }

    // A capture that ends without an image: Escape, or a failure whose line has come already.
    function captureEnded() {
        if (!capturing)
            return
        capturing = false
        allWent = false
        report("capture", errorText === "" ? "cancelled" : "failed")
        resume()
    }

    // The scripted road: the buttons' actions in a row, each waiting for its outcome.
    property int step: 0
    readonly property var road: ["recognise", "capture", "recognise", "copy-text", "copy-image", "open-folder"]
    function next() {
        while (step < road.length) {
            var go = false
            try {
                go = act(road[step++])
            } catch (error) {
                fail("error", String(error))
                go = true
            }
            if (!go)
                return
        }
        host.finish(allWent)
    }
    function resume() {
        if (scripted)
            Qt.callLater(next)
    }

    Connections {
        target: ocrConnector
        function onOcrStarted() { recognising = true }
        function onOcrFinished(text) {
            recognising = false
            recognisedText = text
            report("recognised", text !== "" ? text : "(no text)")
            resume()
        }
        function onOcrError(error) {
            recognising = false
            fail("recognition failed", error)
            resume()
        }
    }
    Connections {
        target: fileConnector
        function onImageCaptured(path) {
            capturing = false
            imagePath = path
            report("capture", path)
            resume()
        }
        // imageCaptured, when there is one, follows within the same call.
        function onShowWindowRequested() {
            if (capturing)
                Qt.callLater(captureEnded)
        }
    }
    Connections {
        target: host
        function onFailureLine(line) {
            allWent = false
            errorText = line
        }
    }

    Component.onCompleted: {
        ocrConnector.initialize()
        resume()
    }

    Column {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        Row {
            spacing: 8
            Repeater {
                model: buttons
                Rectangle {
                    objectName: "button " + modelData.action
                    enabled: !(modelData.action === "recognise" && recognising)
                    width: label.implicitWidth + 24
                    height: 36
                    radius: 4
                    color: !enabled ? "#e4e4e4" : area.pressed ? "#9ab" : "#cde"
                    Text {
                        id: label
                        anchors.centerIn: parent
                        text: modelData.label
                        color: parent.enabled ? "black" : "#999"
                    }
                    MouseArea { id: area; anchors.fill: parent; onClicked: act(modelData.action) }
                }
            }
        }
        Text {
            objectName: "image line"
            text: "图片: " + imagePath
            width: parent.width
            elide: Text.ElideMiddle
        }
        Row {
            width: parent.width
            height: parent.height - 140
            spacing: 8
            Rectangle {
                width: 200
                height: parent.height
                border.color: "#999"
                Image {
                    id: preview
                    objectName: "preview"
                    anchors.fill: parent
                    anchors.margins: 2
                    source: host.fileUrl(imagePath)
                    cache: false
                    asynchronous: true
                    fillMode: Image.PreserveAspectFit
                }
                Text {
                    anchors.centerIn: parent
                    visible: preview.status === Image.Error
                    text: "无法显示"
                    color: "#999"
                }
            }
            Rectangle {
                width: parent.width - 208
                height: parent.height
                border.color: "#999"
                Text {
                    objectName: "recognised text"
                    anchors.fill: parent
                    anchors.margins: 6
                    text: recognisedText
                    wrapMode: Text.Wrap
                }
            }
        }
        Text {
            objectName: "error line"
            width: parent.width
            text: errorText
            color: "#c00"
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Text { id: statusLine; objectName: "status line"; width: parent.width; elide: Text.ElideRight }
    }
}
