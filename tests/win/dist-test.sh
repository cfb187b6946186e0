#!/bin/sh
# The Windows distribution archive as a user meets it: unpacked into a fresh
# Wine prefix (in a folder with a blank in its name), registered with its
# register.cmd started from another directory, the VBScript sample and the
# C++ sample run against the Linux target simulators with the flash compared
# to the images, and unregistered with unregister.cmd, after which the
# samples can no longer create their objects.
#   dist-test.sh ZIP NAME PREFIX LPCSIM ATMELSIM LPCBIN ATMELBIN
#     ZIP     the archive; NAME its top folder
#     PREFIX  the Wine prefix to make (removed first)
#     *SIM    the simulators; *BIN the sample images as flash bytes
set -eu
zip=$1 name=$2 prefix=$3 lpcSim=$4 atmelSim=$5 lpcBin=$6 atmelBin=$7
here=$(cd "$(dirname "$0")" && pwd)
step="$here/wine-test.sh"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

fail() {
    echo "FAILED: $*"
    exit 1
}

sh "$step" "$prefix" prefix
trap 'sh "$step" "$prefix" stop' EXIT

# Unpack where a user would, below C:\Program Files.
install="$prefix/drive_c/Program Files/Korvane ISP"
mkdir -p "$install"
(cd "$install" && cmake -E tar xf "$zip")
top="$install/$name"
for file in Kestova.dll Marivel.dll Kestova.tlb Marivel.tlb register.cmd unregister.cmd \
    README-Windows.txt samples/Program.vbs samples/KestovaSample.cpp samples/KestovaSample.exe \
    samples/blinky-lpc2148.hex samples/blinky-at89c51.hex include/KestovaIdl.h \
    include/KestovaIdl_i.c include/MarivelIdl.h include/MarivelIdl_i.c; do
    [ -s "$top/$file" ] || fail "the archive holds no $file"
done
win='C:\Program Files\Korvane ISP\'"$name"
samples="$win"'\samples'

# The scripts must find their DLLs from any current directory.
cd "$prefix/drive_c"
echo "--- register.cmd"
status=0
wine cmd /c "$win\\register.cmd" >register.log 2>&1 || status=$?
cat register.log
[ $status -eq 0 ] || fail "register.cmd ended with $status"
grep -q "registered" register.log || fail "register.cmd reported no registration"

echo "--- Program.vbs marivel"
sh "$step" "$prefix" target "$atmelSim" COM3 "$prefix/atmel-flash.bin" "$atmelBin" "" -- \
    cscript //nologo "$samples\\Program.vbs" marivel "$samples\\blinky-at89c51.hex" COM3 ||
    fail "Program.vbs marivel"

echo "--- Program.vbs kestova"
sh "$step" "$prefix" target "$lpcSim" COM4 "$prefix/lpc-flash-vbs.bin" "$lpcBin" "20 21 22 23" -- \
    cscript //nologo "$samples\\Program.vbs" kestova "$samples\\blinky-lpc2148.hex" COM4 ||
    fail "Program.vbs kestova"

echo "--- KestovaSample.exe"
sh "$step" "$prefix" target "$lpcSim" COM4 "$prefix/lpc-flash.bin" "$lpcBin" "20 21 22 23" -- \
    "$samples\\KestovaSample.exe" "$samples\\blinky-lpc2148.hex" COM4 >sample.log 2>&1 ||
    { cat sample.log; fail "KestovaSample.exe"; }
cat sample.log
grep -q "progress: 100 %" sample.log || fail "KestovaSample.exe printed no progress up to 100 %"

echo "--- a failing step gives a failing exit code"
status=0
wine cscript //nologo "$samples\\Program.vbs" marivel "$samples\\blinky-at89c51.hex" COM9 ||
    status=$?
[ $status -eq 1 ] || fail "Program.vbs on a missing port ended with $status, not 1"
status=0
wine "$samples\\KestovaSample.exe" "$samples\\blinky-lpc2148.hex" COM9 || status=$?
[ $status -eq 1 ] || fail "KestovaSample.exe on a missing port ended with $status, not 1"

echo "--- unregister.cmd"
status=0
wine cmd /c "$win\\unregister.cmd" >unregister.log 2>&1 || status=$?
cat unregister.log
[ $status -eq 0 ] || fail "unregister.cmd ended with $status"
status=0
wine cscript //nologo "$samples\\Program.vbs" kestova "$samples\\blinky-lpc2148.hex" COM9 ||
    status=$?
[ $status -eq 3 ] || fail "Program.vbs created its object after unregistration ($status)"
status=0
wine "$samples\\KestovaSample.exe" "$samples\\blinky-lpc2148.hex" COM9 || status=$?
[ $status -eq 3 ] || fail "KestovaSample.exe created its object after unregistration ($status)"
echo "--- register.cmd reports a server it cannot register"
mkdir -p "$prefix/drive_c/broken copy"
cp "$top/register.cmd" "$prefix/drive_c/broken copy/"
echo "not a DLL" >"$prefix/drive_c/broken copy/Kestova.dll"
status=0
wine cmd /c 'C:\broken copy\register.cmd' >broken.log 2>&1 || status=$?
cat broken.log
[ $status -eq 1 ] || fail "register.cmd with a broken and a missing DLL ended with $status, not 1"
grep -q "could not register" broken.log || fail "register.cmd did not report the broken DLL"
grep -q "Marivel.dll\" is missing" broken.log || fail "register.cmd did not report the missing DLL"
echo "the distribution archive works as documented"
