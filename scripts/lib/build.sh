# Configures and builds both editions. Sourced by the scripts; expects $root.
source "$root/scripts/lib/windows-sources.sh"
VENDREL_BUILD=${VENDREL_BUILD:-$root/build}
VENDREL_LINUX_BUILD=$VENDREL_BUILD/linux
VENDREL_WINDOWS_BUILD=$VENDREL_BUILD/windows
# Both editions trust the same development key pair and certificate authority, so both talk to
# the same local service; CMake makes them there on the first configure.
VENDREL_DEV_CREDENTIALS=${VENDREL_DEV_CREDENTIALS:-$VENDREL_BUILD/dev-credentials}
export WINEPREFIX=${WINEPREFIX:-$VENDREL_BUILD/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs in a headless prefix, and no menu builder writing a
# .desktop file into the home folder for every shortcut a program makes.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=d}
# The home the shared prefix is made and run with: a new prefix links its Desktop and document
# folders into the home, which is the build's, not the developer's.
VENDREL_WINE_HOME=$VENDREL_BUILD/wine-home

vendrel_build_linux() {
  if [ ! -f "$VENDREL_LINUX_BUILD/build.ninja" ]; then
    cmake -S "$root" -B "$VENDREL_LINUX_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVENDREL_DEV_CREDENTIALS="$VENDREL_DEV_CREDENTIALS"
  fi
  cmake --build "$VENDREL_LINUX_BUILD" "$@"
}

vendrel_build_windows() {
  vendrel_fetch_windows_sources "$VENDREL_BUILD/windows-sources"
  # A tree configured while the Windows edition borrowed the Linux build's credentials is
  # configured again.
  if [ ! -f "$VENDREL_WINDOWS_BUILD/build.ninja" ] ||
    grep -qs "^VENDREL_SIGNING_KEY_FILE:FILEPATH=..*/linux/dev-credentials/" "$VENDREL_WINDOWS_BUILD/CMakeCache.txt"; then
    cmake -S "$root" -B "$VENDREL_WINDOWS_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$(vendrel_wine)" \
      -DVENDREL_SIGNING_KEY_FILE= -DVENDREL_EXTRA_CA_FILE= \
      -DVENDREL_DEV_CREDENTIALS="$VENDREL_DEV_CREDENTIALS" \
      -DVENDREL_NATIVE_PUBLISH="$VENDREL_LINUX_BUILD/publisher/vendrel-publish" \
      -DVENDREL_WINDOWS_SOURCES="$VENDREL_BUILD/windows-sources"
  fi
  cmake --build "$VENDREL_WINDOWS_BUILD" "$@"
}

vendrel_wine() {
  if command -v wine64 >/dev/null 2>&1; then command -v wine64
  elif [ -x /usr/lib/wine/wine64 ]; then echo /usr/lib/wine/wine64
  else command -v wine
  fi
}

vendrel_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX" "$VENDREL_WINE_HOME"
    HOME=$VENDREL_WINE_HOME "$(vendrel_wine)" wineboot --init >/dev/null 2>&1 || true
    HOME=$VENDREL_WINE_HOME wineserver -w 2>/dev/null || true
  fi
}
