' Whether the package's launch conditions let each request through, evaluated by the installer
' itself in a session of the package. Prints one line per request: 1 when every condition
' holds, else 0, then the conditions' own results.
' Usage: cscript //nologo launch-conditions.vbs MSI ALLUSERS=A,MSIINSTALLPERUSER=B ...
Option Explicit
Dim installer, session, view, record, conditions, i, j, request, pair, all, results, result
Set installer = CreateObject("WindowsInstaller.Installer")
installer.UILevel = 2 ' none
' 1: the machine's state is not looked at, so nothing installed counts.
Set session = installer.OpenPackage(WScript.Arguments(0), 1)
Set view = session.Database.OpenView("SELECT `Condition` FROM `LaunchCondition`")
view.Execute
conditions = Array()
Set record = view.Fetch
Do Until record Is Nothing
  ReDim Preserve conditions(UBound(conditions) + 1)
  conditions(UBound(conditions)) = record.StringData(1)
  Set record = view.Fetch
Loop
For i = 1 To WScript.Arguments.Count - 1
  session.Property("ALLUSERS") = ""
  session.Property("MSIINSTALLPERUSER") = ""
  For Each request In Split(WScript.Arguments(i), ",")
    pair = Split(request, "=", 2)
    session.Property(pair(0)) = pair(1)
  Next
  all = 1
  results = ""
  For j = 0 To UBound(conditions)
    result = session.EvaluateCondition(conditions(j))
    If result <> 1 Then all = 0
    results = results & " " & result
  Next
  WScript.Echo all & results
Next
