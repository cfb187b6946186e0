// Drives Kestova.RIDEzer or Marivel.DIZOvod late-bound from JScript, as a
// test bench script does. Arguments: kestova|marivel, the HEX file, and
// optionally the COM port of a target (then a whole programming run follows).
// JScript passes no references, so out-strings take a placeholder (null) and
// their texts stay with the object. Ends with WScript.Quit 0 when every check
// held, else 1: the script host would end an uncaught error silently with 0.
var servers = {
    kestova: {
        progId: "Kestova.RIDEzer", version: "1.01.0004", openFailure: 519, failBaud: 115200,
        text519: "Failed to open com port", oscillator: true, deviceId: true, blankCheck: false
    },
    marivel: {
        progId: "Marivel.DIZOvod", version: "1.00.0004", openFailure: 521, failBaud: 9600,
        text519: "Operation canceled by user", oscillator: false, deviceId: false, blankCheck: true
    }
};

var failures = 0;

function hex(number) {
    return (number >>> 0).toString(16).toUpperCase();
}

// Runs one call; a script error counts as a failed check.
function check(what, call, expected) {
    try {
        var got = call();
        if (got !== expected) {
            WScript.Echo("FAILED: " + what + " gives " + expected + ", got " + got);
            failures++;
        }
        return got;
    } catch (e) {
        WScript.Echo("FAILED: " + what + " (error " + hex(e.number) + ": " + e.description + ")");
        failures++;
        return undefined;
    }
}

function main() {
    var args = WScript.Arguments;
    if (args.length < 2 || !servers.hasOwnProperty(args(0))) {
        WScript.Echo("usage: cscript //nologo Client.js kestova|marivel FILE.HEX [COMn]");
        return 2;
    }
    var server = servers[args(0)];
    var hexFile = args(1);
    var port = args.length > 2 ? args(2) : "";

    var isp;
    try {
        isp = new ActiveXObject(server.progId);
    } catch (e) {
        WScript.Echo("FAILED: new ActiveXObject " + server.progId + " (error " + hex(e.number) +
                     ": " + e.description + ")");
        return 1;
    }

    check("ispInit", function () { return isp.ispInit(); }, 0);
    check("GetVersion", function () { return isp.GetVersion(); }, server.version);
    check("GetErrorText(519)", function () { return isp.GetErrorText(519); }, server.text519);
    check("ispParseHexFile", function () { return isp.ispParseHexFile(hexFile, null); }, 0);
    check("ispOpenPort COM99", function () { return isp.ispOpenPort("COM99", server.failBaud); },
          server.openFailure);

    if (port !== "") {
        check("ispOpenPort " + port, function () { return isp.ispOpenPort(port, 115200); }, 0);
        if (server.oscillator) {
            check("ispSetOscFrequency", function () { return isp.ispSetOscFrequency(12000); }, 0);
        }
        check("ispSyncTarget", function () { return isp.ispSyncTarget(); }, 0);
        check("ispReadBootloaderVersion",
              function () { return isp.ispReadBootloaderVersion(null); }, 0);
        if (server.deviceId) {
            check("ispReadDeviceId", function () { return isp.ispReadDeviceId(null); }, 0);
        }
        check("ispEraseDevice", function () { return isp.ispEraseDevice(); }, 0);
        if (server.blankCheck) {
            check("ispBlankCheckDevice", function () { return isp.ispBlankCheckDevice(null); }, 0);
        }
        check("ispProgramDevice", function () { return isp.ispProgramDevice(); }, 0);
    }

    check("ispDeinit", function () { return isp.ispDeinit(); }, 0);
    isp = null;
    if (failures > 0) {
        return 1;
    }
    WScript.Echo("Client.js " + args(0) + ": all checks held");
    return 0;
}

var code;
try {
    code = main();
} catch (e) {
    WScript.Echo("FAILED: " + e.description);
    code = 1;
}
WScript.Quit(code);
