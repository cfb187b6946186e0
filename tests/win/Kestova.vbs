' Drives Kestova.RIDEzer late-bound, as a script client does. Arguments: the
' HEX file, and optionally the COM port of a target (then a whole programming
' run follows). Ends with WScript.Quit 0 when every check held, else 1: the
' script host would end an uncaught error silently with 0.
Option Explicit
On Error Resume Next

Dim failures : failures = 0

Sub Check(ok, what)
    If Err.Number <> 0 Then
        WScript.Echo "FAILED: " & what & " (error " & Hex(Err.Number) & ": " & Err.Description & ")"
        failures = failures + 1
        Err.Clear
    ElseIf Not ok Then
        WScript.Echo "FAILED: " & what
        failures = failures + 1
    End If
End Sub

Dim rid, res, text, hexFile, port
hexFile = WScript.Arguments(0)
port = ""
If WScript.Arguments.Count > 1 Then port = WScript.Arguments(1)

Set rid = CreateObject("Kestova.RIDEzer")
Check IsObject(rid), "CreateObject Kestova.RIDEzer"
If failures > 0 Then WScript.Quit 1

res = rid.ispInit() : Check res = 0, "ispInit gives 0, got " & res
text = rid.GetVersion() : Check text = "1.01.0004", "GetVersion gives 1.01.0004, got " & text
text = rid.GetErrorText(519) : Check text = "Failed to open com port", "GetErrorText(519), got " & text

Dim placement
res = rid.ispParseHexFile(hexFile, placement)
Check res = 0, "ispParseHexFile gives 0, got " & res
Check Len(placement) > 0, "ispParseHexFile gives its result text"
WScript.Echo "image: " & placement

res = rid.ispOpenPort("COM99", 115200) : Check res = 519, "ispOpenPort COM99 gives 519, got " & res

If port <> "" Then
    Dim version, deviceId
    res = rid.ispOpenPort(port, 115200) : Check res = 0, "ispOpenPort " & port & ", got " & res
    res = rid.ispSetOscFrequency(12000) : Check res = 0, "ispSetOscFrequency, got " & res
    res = rid.ispSyncTarget() : Check res = 0, "ispSyncTarget, got " & res
    res = rid.ispReadBootloaderVersion(version)
    Check res = 0 And Len(version) > 0, "ispReadBootloaderVersion, got " & res
    res = rid.ispReadDeviceId(deviceId)
    Check res = 0 And Len(deviceId) > 0, "ispReadDeviceId, got " & res
    WScript.Echo "boot loader " & version & ", device " & deviceId
    res = rid.ispEraseDevice() : Check res = 0, "ispEraseDevice, got " & res
    res = rid.ispProgramDevice() : Check res = 0, "ispProgramDevice, got " & res
End If

res = rid.ispDeinit() : Check res = 0, "ispDeinit gives 0, got " & res
Set rid = Nothing

If failures > 0 Then WScript.Quit 1
WScript.Echo "Kestova.vbs: all checks held"
WScript.Quit 0
