#!/bin/sh
# Builds korvane_consumer.exe from this folder for the Microsoft ABI against a Korvane prefix (an
# unpacked release), with LLVM's clang-cl, lld-link and llvm-dlltool:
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
mkdir -p "$out"
# The system import libraries, from our own lists of the functions called.
"$dlltool" -m i386 -k -d "$here/kernel32.def" -l "$out/kernel32.lib"
"$dlltool" -m i386 -k -d "$here/winspool.def" -l "$out/winspool.lib"
# No C runtime: no default libraries, no security cookie, no stack probes beyond one page.
"$clang_cl" --target=i686-pc-windows-msvc /nologo /c /W4 /WX /O2 /GS- /Zl -Xclang -ffreestanding \
  /I"$prefix/include" /Fo"$out/korvane_consumer.obj" -- "$here/korvane_consumer.c"
"$lld_link" /nologo /machine:x86 /subsystem:console /entry:Start /nodefaultlib \
  "$out/korvane_consumer.obj" "$prefix/lib/korvane.lib" "$out/kernel32.lib" "$out/winspool.lib" \
  /out:"$out/korvane_consumer.exe"
cp "$prefix/bin/korvane.dll" "$out/"
