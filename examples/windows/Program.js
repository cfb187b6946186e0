// Program.js: programs a target through the Korvane ISP automation servers,
// late-bound by ProgID, from JScript.
//
//   cscript //nologo Program.js kestova|marivel FILE.HEX COMn [BAUD] [OSCILLATOR_KHZ]
//
//   kestova  NXP LPC2xxx through "Kestova.RIDEzer" (BAUD 115200, OSCILLATOR_KHZ 12000)
//   marivel  Atmel 8051 through "Marivel.DIZOvod" (BAUD 115200)
//
// Every step prints its outcome. Exit code: 0 when the target is programmed,
// 1 when a step failed, 2 for wrong arguments, 3 when the object cannot be
// created. The script host of the process's bitness loads the server of the
// same bitness: %SystemRoot%\System32\cscript.exe the 64-bit one,
// %SystemRoot%\SysWOW64\cscript.exe the 32-bit one.
//
// JScript passes no arguments by reference: the out-strings (the result text
// of ispParseHexFile, the boot loader version, the device id, the blank check
// text) take null as a placeholder, and the result code comes back as usual.
// The texts need a client that passes references (VBScript: Program.vbs).

function hex(number) {
    return "0x" + (number >>> 0).toString(16).toUpperCase();
}

function pad(text) {
    while (text.length < 28) {
        text += " ";
    }
    return text;
}

function program() {
    var args = WScript.Arguments;
    if (args.length < 3) {
        WScript.Echo("usage: cscript //nologo Program.js kestova|marivel FILE.HEX COMn " +
                     "[BAUD] [OSCILLATOR_KHZ]");
        return 2;
    }
    var family = args(0).toLowerCase();
    var hexFile = args(1);
    var port = args(2);
    var baud = args.length > 3 ? parseInt(args(3), 10) : 115200;
    var oscillator = args.length > 4 ? parseInt(args(4), 10) : 12000;
    var progIds = { kestova: "Kestova.RIDEzer", marivel: "Marivel.DIZOvod" };
    if (!progIds.hasOwnProperty(family) || isNaN(baud) || isNaN(oscillator)) {
        WScript.Echo("unknown family '" + family + "' (kestova or marivel) or a number that is none");
        return 2;
    }

    var isp;
    try {
        isp = new ActiveXObject(progIds[family]);
        WScript.Echo(progIds[family] + " " + isp.GetVersion());
    } catch (e) {
        WScript.Echo("cannot create " + progIds[family] + " (error " + hex(e.number) + ": " +
                     e.description + "); run register.cmd first");
        return 3;
    }

    // One step: a script error (the call itself failed) or a result code
    // other than 0 ends the run.
    function step(what, call) {
        var res;
        try {
            res = call();
        } catch (e) {
            WScript.Echo(pad(what) + "call failed (error " + hex(e.number) + ": " + e.description +
                         ")");
            return false;
        }
        if (res !== 0) {
            WScript.Echo(pad(what) + "error " + res + ": " + isp.GetErrorText(res));
            return false;
        }
        WScript.Echo(pad(what) + "ok");
        return true;
    }

    var steps = [
        ["ispInit", function () { return isp.ispInit(); }],
        ["ispParseHexFile", function () { return isp.ispParseHexFile(hexFile, null); }],
        ["ispOpenPort " + port, function () { return isp.ispOpenPort(port, baud); }]
    ];
    if (family === "kestova") {
        steps.push(["ispSetOscFrequency", function () { return isp.ispSetOscFrequency(oscillator); }]);
    }
    steps.push(["ispSyncTarget", function () { return isp.ispSyncTarget(); }]);
    steps.push(["ispReadBootloaderVersion", function () { return isp.ispReadBootloaderVersion(null); }]);
    if (family === "kestova") {
        steps.push(["ispReadDeviceId", function () { return isp.ispReadDeviceId(null); }]);
    }
    steps.push(["ispEraseDevice", function () { return isp.ispEraseDevice(); }]);
    if (family === "marivel") {
        steps.push(["ispBlankCheckDevice", function () { return isp.ispBlankCheckDevice(null); }]);
    }
    // Progress events need an event-capable host (cscript cannot hook them);
    // the C++ sample shows a sink.
    steps.push(["ispProgramDevice", function () { return isp.ispProgramDevice(); }]);

    var done = true;
    for (var i = 0; i < steps.length && done; i++) {
        done = step(steps[i][0], steps[i][1]);
    }
    // ispDeinit closes the port and frees the image, also after a failure.
    try {
        isp.ispDeinit();
    } catch (e) {
        WScript.Echo("ispDeinit call failed (error " + hex(e.number) + ")");
    }
    isp = null;
    WScript.Echo(done ? hexFile + " programmed through " + port
                      : "FAILED: " + hexFile + " was not programmed");
    return done ? 0 : 1;
}

// An uncaught error would end cscript silently with exit code 0.
var code;
try {
    code = program();
} catch (e) {
    WScript.Echo("FAILED: " + e.description);
    code = 1;
}
WScript.Quit(code);
