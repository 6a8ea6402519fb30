# The real program on Windows, as a user starts it: it answers on the loopback, shows the code
# overlay once a phone asks to pair, and the code read from that window's title pairs; no way
# in that a user lacks. The data folder is a fresh one.
#   powershell -File scripts/windows-smoke.ps1 PROGRAM.exe
param([Parameter(Mandatory = $true)][string]$Exe)
$ErrorActionPreference = "Stop"
$env:APPDATA = Join-Path ([IO.Path]::GetTempPath()) "sorvanel-smoke-appdata"
New-Item -ItemType Directory -Force $env:APPDATA | Out-Null
$program = Start-Process -PassThru $Exe -ArgumentList "--no-autostart", "--port", "8765"
$base = "http://127.0.0.1:8765"
for ($i = 0; $i -lt 60; $i++) {
  try { $ping = Invoke-RestMethod "$base/api/ping"; break } catch { Start-Sleep 1 }
}
if ($ping.app -ne "Sorvanel") { throw "no answer on /api/ping" }
Invoke-RestMethod -Method Post "$base/api/pair/start" -Body "{}" | Out-Null
Add-Type @"
  using System; using System.Text; using System.Runtime.InteropServices;
  public static class Windows {
    public delegate bool Visit(IntPtr window, IntPtr data);
    [DllImport("user32.dll")] public static extern bool EnumWindows(Visit visit, IntPtr data);
    [DllImport("user32.dll")] public static extern uint GetWindowThreadProcessId(IntPtr window, out uint pid);
    [DllImport("user32.dll")] public static extern bool IsWindowVisible(IntPtr window);
    [DllImport("user32.dll", CharSet = CharSet.Unicode)] public static extern int GetWindowText(IntPtr window, StringBuilder text, int size);
  }
"@
$code = $null
for ($i = 0; $i -lt 30 -and -not $code; $i++) {
  [Windows]::EnumWindows({ param($window, $data)
    $owner = 0; [Windows]::GetWindowThreadProcessId($window, [ref]$owner) | Out-Null
    if ($owner -eq $program.Id -and [Windows]::IsWindowVisible($window)) {
      $title = New-Object System.Text.StringBuilder 256
      [Windows]::GetWindowText($window, $title, 256) | Out-Null
      if ($title.ToString() -match '^CODE SORVANEL (\d{3}) (\d{3})$') { $script:code = $Matches[1] + $Matches[2] }
    }
    $true }, [IntPtr]::Zero) | Out-Null
  if (-not $code) { Start-Sleep 1 }
}
if (-not $code) { throw "no overlay with a code" }
$paired = Invoke-RestMethod -Method Post "$base/api/pair/confirm" -Body (@{ code = $code } | ConvertTo-Json)
if (-not $paired.token) { throw "the code from the overlay did not pair" }
$check = Invoke-RestMethod "$base/api/check" -Headers @{ "X-Token" = $paired.token }
if (-not $check.ok) { throw "the new token is refused" }
Invoke-RestMethod -Method Post "$base/api/quit" -Body "{}" | Out-Null

