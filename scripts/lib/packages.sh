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
  iproute2
  # a volume that clones (a loop-mounted btrfs image: the fallback test, the patch benchmark),
  # and rsync, the patch benchmark's yardstick
  btrfs-progs rsync
  # the publisher's deploy, and the servers its tests deploy to (WebDAV and SFTP from rclone
  # itself, FTP from pyftpdlib, an S3-compatible one from npm: see vendrel_ensure_node_tools)
  rclone nodejs python3-pyftpdlib
  # the packages and their checks: the Windows installer (NSIS) and its Authenticode signature,
  # the Debian package's lint, its AppStream metadata and its man page
  nsis osslsigncode lintian appstream mandoc
  # the desktop helpers the window runs: browser opener, folder picker, the desktop folder's name
  xdg-utils zenity xdg-user-dirs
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

# npm: a package of its own in Debian, but part of nodejs where nodejs comes from elsewhere (where
# Debian's npm would conflict with it), so it is installed only where the machine lacks it.
VENDREL_NODE_PACKAGES=(npm)

# The npm packages the tests and benchmarks run (tests/support/s3rver: an S3-compatible server
# for the deploy's object-store path), installed exactly as its lock file says into
# build/node-tools. Debian's nodejs comes from the list above.
vendrel_ensure_node_tools() {
  local root=${1:?root}
  local source=$root/tests/support/s3rver
  local target=$root/build/node-tools
  if ! command -v npm >/dev/null 2>&1; then
    vendrel_ensure_packages "${VENDREL_NODE_PACKAGES[@]}"
  fi
  if [ -x "$target/node_modules/.bin/s3rver" ] && cmp -s "$source/package-lock.json" "$target/package-lock.json"; then
    return 0
  fi
  mkdir -p "$target"
  cp "$source/package.json" "$source/package-lock.json" "$target/"
  # npm's cache and logs stay in the build folder, not in the home.
  (cd "$target" && npm_config_cache="$target/.npm-cache" npm ci --no-audit --no-fund \
    --loglevel=error >/dev/null)
}
