# Debian packages the project needs, installed only where missing. Sourced by the scripts.
VENDREL_PACKAGES=(
  # toolchains and build
  build-essential cmake ninja-build pkg-config git ca-certificates openssl dpkg-dev clang-format
  # scripts/check-packages reads the shell scripts with shfmt's parser
  shfmt
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  # libraries, native and for the Windows edition
  libgcrypt20-dev libgcrypt-mingw-w64-dev libdeflate-dev
  libcurl4-openssl-dev libssl-dev rapidjson-dev unicode-data libstb-dev googletest libgtest-dev libgmock-dev
  # window toolkit and art
  libimgui-dev libsdl2-dev libgl-dev libdbus-1-dev dbus-daemon libatk1.0-dev libatk-bridge2.0-dev libxcb1-dev fonts-lato fonts-adf-romande fonts-dejavu-core
  fonts-wqy-microhei python3 imagemagick
  # running and testing
  wine wine64 nginx-light xvfb xauth xdotool x11-utils libgl1-mesa-dri curl aria2 pigz procps
  # the desktop helpers the window runs: browser opener, folder picker, the desktop folder's name
  xdg-utils zenity xdg-user-dirs
  # the packages: the Windows installer (NSIS) and its Authenticode signature, the Debian
  # package's lint
  nsis osslsigncode lintian
  # the screen readers' side of the window: the accessibility bus and its registry, and the
  # client library the window test reads the window with
  at-spi2-core python3-pyatspi
)

# Only for ./scripts/fuzz: Debian 12's clang 14 cannot compile libstdc++ 12's <expected>, which
# needs the C++20 concepts level that clang reaches in 19.
# llvm-19 brings the symbolizer the sanitizers name frames (and apply suppressions) with.
VENDREL_FUZZ_PACKAGES=(clang-19 libclang-rt-19-dev llvm-19)

# Only for ./scripts/test-clean-root, which builds the new machine's root.
VENDREL_CLEAN_ROOT_PACKAGES=(debootstrap)

# vendrel_ensure_packages [PKG...]: the project's packages and PKG, installed where missing.
vendrel_ensure_packages() {
  vendrel_install_missing "${VENDREL_PACKAGES[@]}" "$@"
}

vendrel_install_missing() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing Debian packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}
