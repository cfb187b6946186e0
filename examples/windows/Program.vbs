' Program.vbs: programs a target through the Korvane ISP automation servers,
' late-bound by ProgID, as any script client can.
'
'   cscript //nologo Program.vbs kestova|marivel FILE.HEX COMn [BAUD] [OSCILLATOR_KHZ]
'
'   kestova  NXP LPC2xxx through "Kestova.RIDEzer" (BAUD 115200, OSCILLATOR_KHZ 12000)
'   marivel  Atmel 8051 through "Marivel.DIZOvod" (BAUD 115200)
'
' Every step prints its outcome. Exit code: 0 when the target is programmed,
' 1 when a step failed, 2 for wrong arguments, 3 when the object cannot be
' created. The script host of the process's bitness loads the server of the
' same bitness: %SystemRoot%\System32\cscript.exe the 64-bit one,
' %SystemRoot%\SysWOW64\cscript.exe the 32-bit one.
Option Explicit
On Error Resume Next

Dim family, hexFile, port, baud, oscillator
If WScript.Arguments.Count < 3 Then
    WScript.Echo "usage: cscript //nologo Program.vbs kestova|marivel FILE.HEX COMn [BAUD] [OSCILLATOR_KHZ]"
    WScript.Quit 2
End If
family = LCase(WScript.Arguments(0))
hexFile = WScript.Arguments(1)
port = WScript.Arguments(2)
baud = 115200
oscillator = 12000
If WScript.Arguments.Count > 3 Then baud = CLng(WScript.Arguments(3))
If WScript.Arguments.Count > 4 Then oscillator = CLng(WScript.Arguments(4))

Dim progId
Select Case family
    Case "kestova" : progId = "Kestova.RIDEzer"
    Case "marivel" : progId = "Marivel.DIZOvod"
    Case Else
        WScript.Echo "unknown family '" & family & "': kestova or marivel"
        WScript.Quit 2
End Select

Dim isp
Set isp = CreateObject(progId)
If Err.Number <> 0 Then
    WScript.Echo "cannot create " & progId & " (error 0x" & Hex(Err.Number) & ": " & _
                 Err.Description & "); run register.cmd first"
    WScript.Quit 3
End If
WScript.Echo progId & " " & isp.GetVersion()
Err.Clear

' Reports one step: a script error (the call itself failed) or a result code
' other than 0 ends the run.
Sub Step(what, res)
    If Err.Number <> 0 Then
        WScript.Echo Left(what & String(28, " "), 28) & "call failed (error 0x" & _
                     Hex(Err.Number) & ": " & Err.Description & ")"
        Err.Clear
        Finish 1
    ElseIf res <> 0 Then
        WScript.Echo Left(what & String(28, " "), 28) & "error " & res & ": " & isp.GetErrorText(res)
        Finish 1
    End If
    WScript.Echo Left(what & String(28, " "), 28) & "ok"
End Sub

' ispDeinit closes the port and frees the image, also after a failure.
Sub Finish(code)
    Dim res
    res = isp.ispDeinit()
    If Err.Number <> 0 Then
        WScript.Echo "ispDeinit call failed (error 0x" & Hex(Err.Number) & ")"
        Err.Clear
    End If
    Set isp = Nothing
    If code = 0 Then
        WScript.Echo hexFile & " programmed through " & port
    Else
        WScript.Echo "FAILED: " & hexFile & " was not programmed"
    End If
    WScript.Quit code
End Sub

' Out-parameters (the result text, versions, ids) need a variable each.
Dim res, placement, version, deviceId, blank
res = isp.ispInit() : Step "ispInit", res
res = isp.ispParseHexFile(hexFile, placement) : Step "ispParseHexFile", res
WScript.Echo "  image: " & placement
res = isp.ispOpenPort(port, baud) : Step "ispOpenPort " & port, res
If family = "kestova" Then
    res = isp.ispSetOscFrequency(oscillator) : Step "ispSetOscFrequency", res
End If
res = isp.ispSyncTarget() : Step "ispSyncTarget", res
res = isp.ispReadBootloaderVersion(version) : Step "ispReadBootloaderVersion", res
WScript.Echo "  boot loader: " & version
If family = "kestova" Then
    res = isp.ispReadDeviceId(deviceId) : Step "ispReadDeviceId", res
    WScript.Echo "  device: " & deviceId
End If
res = isp.ispEraseDevice() : Step "ispEraseDevice", res
If family = "marivel" Then
    res = isp.ispBlankCheckDevice(blank) : Step "ispBlankCheckDevice", res
End If
' Progress events need an event-capable host (cscript cannot hook them);
' the C++ sample shows a sink.
res = isp.ispProgramDevice() : Step "ispProgramDevice", res
Finish 0
