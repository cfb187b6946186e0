#!/bin/sh
# The Windows distribution archive as a user meets it: unpacked into a Wine
# prefix (in a folder with a blank in its name), registered with its
# register.cmd started from another directory, the VBScript, JScript and C++
# samples run against the Linux target simulators with the flash compared to
# the images, and unregistered with unregister.cmd, after which the samples
# can no longer create their objects.
#   dist-test.sh ZIP NAME PREFIX LPCSIM ATMELSIM LPCBIN ATMELBIN [ARCH [reuse]]
#     ZIP     the archive; NAME its top folder
#     PREFIX  the Wine prefix to make (removed first), or with "reuse" to use
#             as it is (a prefix with nothing of ours registered)
#     *SIM    the simulators; *BIN the sample images as flash bytes
#     ARCH    win32 (the default: a 32-bit Windows, only the 32-bit servers)
#             or win64 (both servers, driven from 64-bit and 32-bit hosts)
set -eu
zip=$1 name=$2 prefix=$3 lpcSim=$4 atmelSim=$5 lpcBin=$6 atmelBin=$7
arch=${8:-win32}
reuse=${9:-}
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

if [ "$reuse" = reuse ]; then
    [ -d "$prefix/drive_c" ] || fail "no prefix $prefix to reuse"
else
    sh "$step" "$prefix" prefix "$arch"
    trap 'sh "$step" "$prefix" stop' EXIT
fi

# Unpack where a user would, below C:\Program Files.
install="$prefix/drive_c/Program Files/Korvane ISP"
rm -rf "$install"
mkdir -p "$install"
(cd "$install" && cmake -E tar xf "$zip")
top="$install/$name"
for file in win32/Kestova.dll win32/Marivel.dll win32/Kestova.tlb win32/Marivel.tlb \
    win32/KestovaSample.exe win64/Kestova.dll win64/Marivel.dll win64/Kestova.tlb \
    win64/Marivel.tlb win64/KestovaSample.exe register.cmd unregister.cmd README-Windows.txt \
    samples/Program.vbs samples/Program.js samples/KestovaSample.cpp samples/blinky-lpc2148.hex \
    samples/blinky-at89c51.hex include/KestovaIdl.h include/KestovaIdl_i.c include/MarivelIdl.h \
    include/MarivelIdl_i.c; do
    [ -s "$top/$file" ] || fail "the archive holds no $file"
done
win='C:\Program Files\Korvane ISP\'"$name"
samples="$win"'\samples'

# The script hosts and sample programs of this Windows: on 64-bit Windows the
# 64-bit ones and the 32-bit ones, each with the servers of its bitness.
if [ "$arch" = win64 ]; then
    # The plain loader starts the 32-bit builtins; wine64: the 64-bit ones.
    hosts='wine64:cscript C:\windows\syswow64\cscript.exe'
    shell=wine64:cmd
    clients="win64 win32"
    registrations=4
else
    hosts=cscript
    shell=cmd
    clients=win32
    registrations=2
fi

# The scripts must find their DLLs from any current directory.
cd "$prefix/drive_c"
echo "--- register.cmd"
status=0
sh "$step" "$prefix" run $shell /c "$win\\register.cmd" >register.log 2>&1 || status=$?
cat register.log
[ $status -eq 0 ] || fail "register.cmd ended with $status"
[ "$(grep -c "registered \"" register.log)" -eq $registrations ] ||
    fail "register.cmd did not register $registrations servers"

for host in $hosts; do
    echo "--- $host Program.vbs marivel, Program.js kestova"
    sh "$step" "$prefix" target "$atmelSim" COM3 "$prefix/atmel-flash.bin" "$atmelBin" "" -- \
        "$host" //nologo "$samples\\Program.vbs" marivel "$samples\\blinky-at89c51.hex" COM3 ||
        fail "$host Program.vbs marivel"
    sh "$step" "$prefix" target "$lpcSim" COM4 "$prefix/lpc-flash-vbs.bin" "$lpcBin" "20 21 22 23" -- \
        "$host" //nologo "$samples\\Program.js" kestova "$samples\\blinky-lpc2148.hex" COM4 ||
        fail "$host Program.js kestova"
    echo "--- $host Program.vbs kestova, Program.js marivel"
    sh "$step" "$prefix" target "$lpcSim" COM4 "$prefix/lpc-flash-vbs.bin" "$lpcBin" "20 21 22 23" -- \
        "$host" //nologo "$samples\\Program.vbs" kestova "$samples\\blinky-lpc2148.hex" COM4 ||
        fail "$host Program.vbs kestova"
    sh "$step" "$prefix" target "$atmelSim" COM3 "$prefix/atmel-flash.bin" "$atmelBin" "" -- \
        "$host" //nologo "$samples\\Program.js" marivel "$samples\\blinky-at89c51.hex" COM3 ||
        fail "$host Program.js marivel"
done

for bits in $clients; do
    client="$win\\$bits\\KestovaSample.exe"
    echo "--- $client"
    sh "$step" "$prefix" target "$lpcSim" COM4 "$prefix/lpc-flash.bin" "$lpcBin" "20 21 22 23" -- \
        "$client" "$samples\\blinky-lpc2148.hex" COM4 >sample.log 2>&1 ||
        { cat sample.log; fail "$client"; }
    cat sample.log
    grep -q "progress: 100 %" sample.log || fail "$client printed no progress up to 100 %"
done

echo "--- a failing step gives a failing exit code"
for host in $hosts; do
    for script in Program.vbs Program.js; do
        status=0
        sh "$step" "$prefix" run "$host" //nologo "$samples\\$script" marivel "$samples\\blinky-at89c51.hex" COM9 ||
            status=$?
        [ $status -eq 1 ] || fail "$host $script on a missing port ended with $status, not 1"
    done
done
for bits in $clients; do
    client="$win\\$bits\\KestovaSample.exe"
    status=0
    wine "$client" "$samples\\blinky-lpc2148.hex" COM9 || status=$?
    [ $status -eq 1 ] || fail "$client on a missing port ended with $status, not 1"
done

echo "--- unregister.cmd"
status=0
sh "$step" "$prefix" run $shell /c "$win\\unregister.cmd" >unregister.log 2>&1 || status=$?
cat unregister.log
[ $status -eq 0 ] || fail "unregister.cmd ended with $status"
[ "$(grep -c "unregistered \"" unregister.log)" -eq $registrations ] ||
    fail "unregister.cmd did not unregister $registrations servers"
for host in $hosts; do
    for script in Program.vbs Program.js; do
        status=0
        sh "$step" "$prefix" run "$host" //nologo "$samples\\$script" kestova "$samples\\blinky-lpc2148.hex" COM9 ||
            status=$?
        [ $status -eq 3 ] || fail "$host $script created its object after unregistration ($status)"
    done
done
for bits in $clients; do
    client="$win\\$bits\\KestovaSample.exe"
    status=0
    wine "$client" "$samples\\blinky-lpc2148.hex" COM9 || status=$?
    [ $status -eq 3 ] || fail "$client created its object after unregistration ($status)"
done

echo "--- register.cmd reports a server it cannot register"
rm -rf "$prefix/drive_c/broken copy"
mkdir -p "$prefix/drive_c/broken copy/win32"
cp "$top/register.cmd" "$prefix/drive_c/broken copy/"
echo "not a DLL" >"$prefix/drive_c/broken copy/win32/Kestova.dll"
status=0
sh "$step" "$prefix" run $shell /c 'C:\broken copy\register.cmd' >broken.log 2>&1 || status=$?
cat broken.log
[ $status -eq 1 ] || fail "register.cmd with a broken and a missing DLL ended with $status, not 1"
grep -q "could not register" broken.log || fail "register.cmd did not report the broken DLL"
grep -q "Marivel.dll\" is missing" broken.log || fail "register.cmd did not report the missing DLL"
echo "the distribution archive works as documented"
