#!/usr/bin/env bash
# The build installed as a Linux program and as a Debian package: `cmake --install` into a
# temporary prefix puts the programs, the sample folder, the manual pages, the documents
# and the kit where they belong, and the installed door runs a call from a copy of the
# installed sample outside the source tree; the kit's pkg-config file builds a small door;
# `cpack -G DEB` makes both packages, and the door unpacked from its package with
# `dpkg-deb -x` runs the same call.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/install_lib.sh"
e2e_init "$@"
line_init
install_init

FAREWELL="GlyphBox v1.o"

# call_installed NAME PREFIX: the door of PREFIX/bin, in a copy of PREFIX's sample folder,
# serves a telnet caller on node 1: start screen and menu, slot 1's art, Esc, farewell.
call_installed() {
  local name=$1 prefix=$2 door port
  door="$WORK/$name-door"
  rm -rf "$door"
  cp -r "$prefix/share/glyphbox" "$door"
  node_files 0 60
  port="$(free_port)"
  DOOR="$prefix/bin/glyphbox" door_bg "$name" "$door" HARBOR="$BBS" ZEPHYR_CONSOLE=none \
    "ZEPHYR_COM1=listen:127.0.0.1:$port,telnet" -- -N1
  caller_start "$name" --connect "127.0.0.1:$port" --telnet <<EOS
wait $BOTTOM
send 1
wait Press any key
send x
wait $BOTTOM
send \e
wait $FAREWELL
eof
EOS
  expect_caller "$name" 30 "$name: the installed door served a call (menu, slot 1, Esc, farewell)"
  expect_exit "$name" 0 10
}

# ---- cmake --install ----
prefix="$WORK/prefix"
install_prefix "$prefix"
missing=""
for f in bin/glyphbox bin/zephyr-drop bin/zephyr-console share/glyphbox/GLYPHBOX.CFG \
  share/glyphbox/DEMO.ANS share/glyphbox/bbs/HRBDOOR.DA1 share/doc/glyphbox/README.md \
  share/doc/glyphbox/docs/exit-codes.md share/doc/glyphbox/docs/kit-guide.md \
  share/doc/glyphbox/examples/systemd/glyphbox.socket include/zephyr/kit/door_kit.h \
  include/zephyr/kit/core/door_main.h lib/libzephyr_kit.a lib/libzephyr_platform.a \
  lib/cmake/Zephyr/ZephyrConfig.cmake lib/cmake/Zephyr/ZephyrConfigVersion.cmake \
  lib/pkgconfig/zephyr.pc; do
  [ -e "$prefix/$f" ] || missing+=" $f"
done
[ -z "$missing" ]
check $? "cmake --install put programs, sample, documents and kit below the prefix${missing:+ (missing:$missing)}"
if [ -x "$BIN_DIR/zephyr-call" ]; then
  [ -x "$prefix/bin/zephyr-call" ]
  check $? "the caller's terminal is installed with the programs"
fi
# Every manual page of the tree is installed.
want="$(cd "$SRC_DIR/man" 2>/dev/null && ls -- *.1 2>/dev/null | sort)"
got="$(cd "$prefix/share/man/man1" 2>/dev/null && ls -- *.1 2>/dev/null | sort)"
[ "$want" = "$got" ]
check $? "every page of man/ is installed in share/man/man1 (${want//$'\n'/ })"
# The kit's private headers stay out: only what the public headers include is installed.
[ ! -e "$prefix/include/zephyr/kit/console/ansi_emulator.h" ] &&
  [ ! -e "$prefix/include/zephyr/platform/host/settings.h" ]
check $? "headers no public header includes are not installed"
call_installed installed "$prefix"

# ---- pkg-config: a door built with the compiler alone ----
mkdir -p "$WORK/tiny"
cat >"$WORK/tiny/tiny.cpp" <<'CPP'
#include <zephyr/kit/door_kit.h>
int main(int argc, char** argv) {
  if (const int code = DoorPlatformStart(argc, argv, "tiny")) return code;
  DoorStart();
  DoorWriteLn("|14A tiny door on @KITVERSION@|07");
  platform::dos::Halt(0);
}
CPP
# shellcheck disable=SC2046,SC2086
if g++ $SANITIZE_FLAGS -o "$WORK/tiny/tiny" "$WORK/tiny/tiny.cpp" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs zephyr) \
  >"$WORK/tiny/build.log" 2>&1; then
  (cd "$WORK/tiny" && env ZEPHYR_CONSOLE=none "ZEPHYR_SCREEN_DUMP=$WORK/tiny/dump" \
    timeout -s KILL 20 ./tiny </dev/null >/dev/null 2>&1)
  rc=$?
  grep -q "A tiny door on 2.67" "$WORK/tiny/dump" 2>/dev/null && [ "$rc" = 0 ]
  check $? "a door built with pkg-config's flags runs: its line with the kit's codes expanded (exit $rc)"
else
  fail "a door built with pkg-config zephyr does not compile or link"
  sed 's/^/    g++| /' "$WORK/tiny/build.log" | head -20 >&2
fi

# ---- the Debian packages ----
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  if (cd "$BUILD_DIR" && cpack -G DEB -B "$WORK/pkg") >"$WORK/cpack.log" 2>&1; then
    deb="$(ls "$WORK"/pkg/glyphbox_*.deb 2>/dev/null | head -1)"
    kit="$(ls "$WORK"/pkg/zephyr-kit-dev_*.deb 2>/dev/null | head -1)"
    [ -n "$deb" ] && [ -n "$kit" ]
    check $? "cpack -G DEB made glyphbox and zephyr-kit-dev ($(basename "${deb:-none}"), $(basename "${kit:-none}"))"
    if [ -n "$deb" ]; then
      depends="$(dpkg-deb -f "$deb" Depends)"
      grep -q libncursesw <<<"$depends"
      check $? "the door's package depends on the libraries it links ($depends)"
      door_files="$(dpkg-deb -c "$deb")"
      kit_files="$(dpkg-deb -c "$kit")"
      ! grep -q '\./usr/include/' <<<"$door_files" &&
        grep -q '\./usr/lib/cmake/Zephyr/ZephyrConfig.cmake' <<<"$kit_files"
      check $? "the kit is in zephyr-kit-dev only"
      dpkg-deb -x "$deb" "$WORK/deb"
      call_installed unpacked "$WORK/deb/usr"
    fi
  else
    fail "cpack -G DEB failed"
    tail -20 "$WORK/cpack.log" | sed 's/^/    cpack| /' >&2
  fi
else
  note "SKIP: cpack or dpkg-deb missing: the package is not checked"
fi

e2e_finish
