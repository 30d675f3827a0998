# Helpers for the tests of the installed tree (install_test.sh, oneliners_test.sh,
# socket_activate_test.sh): `cmake --install` of the build under test into a prefix of the
# test's own, and the one-liner wall built against it as an outside project.
# Source it after lib.sh and e2e_init.

# install_init: BUILD_DIR is the build folder of BIN_DIR; SANITIZE_FLAGS the sanitizer
# options an outside project needs to link against this build's libraries.
install_init() {
  BUILD_DIR="$(cd "$BIN_DIR/.." && pwd)"
  [ -f "$BUILD_DIR/cmake_install.cmake" ] || die "$BUILD_DIR is not a CMake build folder"
  SANITIZE_FLAGS=""
  if grep -q '^ZEPHYR_SANITIZE:BOOL=ON' "$BUILD_DIR/CMakeCache.txt"; then
    SANITIZE_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
  fi
}

# install_prefix DIR: the build installed below DIR (every component).
install_prefix() {
  cmake --install "$BUILD_DIR" --prefix "$1" >"$WORK/install.log" 2>&1 ||
    { sed 's/^/    install| /' "$WORK/install.log" >&2; die "cmake --install failed"; }
}

# build_oneliners PREFIX OUT: examples/oneliners configured and built in OUT as a door
# author's project would be, against the kit installed in PREFIX; the program is
# OUT/oneliners.
build_oneliners() {
  local prefix=$1 out=$2
  cmake -S "$SRC_DIR/examples/oneliners" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_PREFIX_PATH=$prefix" "-DCMAKE_CXX_FLAGS=$SANITIZE_FLAGS" \
    "-DCMAKE_EXE_LINKER_FLAGS=$SANITIZE_FLAGS" >"$WORK/oneliners-cmake.log" 2>&1 &&
    cmake --build "$out" >>"$WORK/oneliners-cmake.log" 2>&1
}
