#!/bin/sh
# Builds korvane_consumer.exe from this folder for the Microsoft ABI against a Korvane prefix (an
# unpacked release), for the prefix's architecture, with LLVM's clang-cl, lld-link and
# llvm-dlltool:
#   build.sh PREFIX OUTPUT_FOLDER
# and puts korvane.dll beside it, where Windows looks for it first. CLANG_CL, LLD_LINK and
# LLVM_DLLTOOL name the tools when they are not on PATH under these names.
set -eu
prefix=$1
out=$2
here=$(dirname "$0")
clang_cl=${CLANG_CL:-clang-cl}
lld_link=${LLD_LINK:-lld-link}
dlltool=${LLVM_DLLTOOL:-llvm-dlltool}
# The prefix's architecture, from the machine field of korvane.dll's PE header.
dll=$prefix/bin/korvane.dll
pe_offset=$(od -An -tu4 -j60 -N4 "$dll" | tr -d ' ')
case $(od -An -tx2 -j$((pe_offset + 4)) -N2 "$dll" | tr -d ' ') in
8664) arch=x64 ;;
014c) arch=x86 ;;
*)
  echo "$dll is no 32-bit or 64-bit Windows DLL" >&2
  exit 1
  ;;
esac
mkdir -p "$out"
# The system import libraries, from our own lists of the functions called (with the __stdcall
# argument bytes of 32-bit Windows; 64-bit names carry none).
for library in kernel32 winspool; do
  if [ "$arch" = x64 ]; then
    sed 's/@[0-9]*$//' "$here/$library.def" >"$out/$library.def"
    "$dlltool" -m i386:x86-64 -d "$out/$library.def" -l "$out/$library.lib"
  else
    "$dlltool" -m i386 -k -d "$here/$library.def" -l "$out/$library.lib"
  fi
done
if [ "$arch" = x64 ]; then
  target=x86_64-pc-windows-msvc machine=x64
else
  target=i686-pc-windows-msvc machine=x86
fi
# No C runtime: no default libraries, no security cookie, no stack probes beyond one page.
"$clang_cl" --target=$target /nologo /c /W4 /WX /O2 /GS- /Zl -Xclang -ffreestanding \
  /I"$prefix/include" /Fo"$out/korvane_consumer.obj" -- "$here/korvane_consumer.c"
"$lld_link" /nologo /machine:$machine /subsystem:console /entry:Start /nodefaultlib \
  "$out/korvane_consumer.obj" "$prefix/lib/korvane.lib" "$out/kernel32.lib" "$out/winspool.lib" \
  /out:"$out/korvane_consumer.exe"
cp "$prefix/bin/korvane.dll" "$out/"
