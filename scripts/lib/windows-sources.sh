# The Windows edition needs a few libraries that Debian packages only for Linux (libdeflate,
# Dear ImGui). They are compiled with mingw-w64 from Debian's own source packages, fetched
# with apt-get source into the build folder; nothing of them is committed.
VENDREL_WINDOWS_SOURCE_PACKAGES=(libdeflate imgui)

vendrel_enable_source_lists() {
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  local changed=0 file
  # deb822 files: add deb-src to every "Types: deb" stanza.
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    if grep -qE '^Types:[[:space:]]*deb[[:space:]]*$' "$file"; then
      $sudo sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$file"
      changed=1
    fi
  done
  # One-line lists: mirror each active "deb" line as "deb-src" once.
  if [ -f /etc/apt/sources.list ] && grep -qE '^deb[[:space:]]' /etc/apt/sources.list \
     && ! grep -qE '^deb-src[[:space:]]' /etc/apt/sources.list; then
    $sudo sed -i -E 's/^deb([[:space:]].*)$/deb\1\ndeb-src\1/' /etc/apt/sources.list
    changed=1
  fi
  if [ $changed -eq 1 ]; then $sudo apt-get update -qq; fi
}

# vendrel_fetch_windows_sources DIR: unpacked source packages in DIR/<name>-<version>/.
vendrel_fetch_windows_sources() {
  local dir=$1 pkg missing=()
  mkdir -p "$dir"
  for pkg in "${VENDREL_WINDOWS_SOURCE_PACKAGES[@]}"; do
    compgen -G "$dir/$pkg-[0-9]*/" >/dev/null || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  vendrel_enable_source_lists
  (cd "$dir" && apt-get source -qq "${missing[@]}" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  for pkg in "${missing[@]}"; do
    compgen -G "$dir/$pkg-[0-9]*/" >/dev/null || { echo "could not fetch the source of $pkg" >&2; return 1; }
  done
}
