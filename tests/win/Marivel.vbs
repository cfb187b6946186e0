' Drives Marivel.DIZOvod late-bound, as a script client does. Arguments: the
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

Dim diz, res, text, hexFile, port
hexFile = WScript.Arguments(0)
port = ""
If WScript.Arguments.Count > 1 Then port = WScript.Arguments(1)

Set diz = CreateObject("Marivel.DIZOvod")
Check IsObject(diz), "CreateObject Marivel.DIZOvod"
If failures > 0 Then WScript.Quit 1

res = diz.ispInit() : Check res = 0, "ispInit gives 0, got " & res
text = diz.GetVersion() : Check text = "1.00.0004", "GetVersion gives 1.00.0004, got " & text
text = diz.GetErrorText(519) : Check text = "Operation canceled by user", "GetErrorText(519), got " & text

Dim placement
res = diz.ispParseHexFile(hexFile, placement)
Check res = 0, "ispParseHexFile gives 0, got " & res
Check Len(placement) > 0, "ispParseHexFile gives its result text"
WScript.Echo "image: " & placement

res = diz.ispOpenPort("COM99", 9600) : Check res = 521, "ispOpenPort COM99 gives 521, got " & res

If port <> "" Then
    Dim version, blank
    res = diz.ispOpenPort(port, 115200) : Check res = 0, "ispOpenPort " & port & ", got " & res
    res = diz.ispSyncTarget() : Check res = 0, "ispSyncTarget, got " & res
    res = diz.ispReadBootloaderVersion(version)
    Check res = 0 And Len(version) > 0, "ispReadBootloaderVersion, got " & res
    WScript.Echo "boot loader " & version
    res = diz.ispEraseDevice() : Check res = 0, "ispEraseDevice, got " & res
    res = diz.ispBlankCheckDevice(blank) : Check res = 0, "ispBlankCheckDevice, got " & res
    res = diz.ispProgramDevice() : Check res = 0, "ispProgramDevice, got " & res
End If

res = diz.ispDeinit() : Check res = 0, "ispDeinit gives 0, got " & res
Set diz = Nothing

If failures > 0 Then WScript.Quit 1
WScript.Echo "Marivel.vbs: all checks held"
WScript.Quit 0
