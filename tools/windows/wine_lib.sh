# shellcheck shell=bash
# Wine for the Windows suite, the Windows end-to-end run and the Windows
# demo: Wine prefixes per build folder, made once (wineboot takes a while)
# and kept. Sourced; the caller sets `set -euo pipefail`.
#
#   wine_prepare <windows-build-dir> [user]        sets WINEPREFIX for that user's prefix
#   wine_prepare_plain <windows-build-dir> [user]  the same for a prefix with nothing added

export WINEDEBUG=-all
# No Mono or Gecko: the first start would offer to download them.
export WINEDLLOVERRIDES="mscoree=;mshtml="
WINE_LIMIT=${WINE_LIMIT:-300}  # seconds any one Wine program may run

wine_available() { command -v wine >/dev/null && command -v wineboot >/dev/null; }

# A Unix path as Wine sees it (drive Z: is the Unix root).
wine_path() { printf 'Z:%s' "${1//\//\\}"; }

# wine_prepare <windows-build-dir> [user]: the prefix <dir>/wine/<user> for
# the suite, with the host's fonts linked where the launcher looks first
# (its fixed paths are tested there). A different user name makes Wine a
# different Windows user (DPAPI keys, profile folder).
wine_prepare() { wine_make_prefix "$1/wine" "${2:-$(id -un)}" link-fonts; }

# wine_prepare_plain <windows-build-dir> [user]: <dir>/wine-plain/<user>, a
# prefix as wineboot makes it with nothing added, as a player running the
# launcher through Wine has it: the host's fonts are there only through
# Wine's own font list.
wine_prepare_plain() { wine_make_prefix "$1/wine-plain" "${2:-$(id -un)}" plain; }

wine_make_prefix() {  # wine_make_prefix <parent> <user> link-fonts|plain
  local user=$2
  WINE_USER=$user
  mkdir -p "$1"
  WINEPREFIX=$(cd "$1" && pwd)/$user
  export WINEPREFIX
  if [ ! -f "$WINEPREFIX/.qor-ready" ]; then
    echo "wine: creating the prefix $WINEPREFIX (once; about a quarter of a minute)"
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    USER=$user LOGNAME=$user timeout --kill-after=10 "$WINE_LIMIT" wineboot -i >"$WINEPREFIX.boot.log" 2>&1 || {
      echo "wine: wineboot failed; see $WINEPREFIX.boot.log" >&2
      return 1
    }
    USER=$user LOGNAME=$user timeout 60 wineserver -w || true
    [ "$3" = plain ] || wine_link_fonts
    touch "$WINEPREFIX/.qor-ready"
  fi
}

# The launcher looks for its fonts under C:\Windows\Fonts first, also at
# the relative paths Debian uses; a fresh prefix has none there.
wine_link_fonts() {
  local fonts=$WINEPREFIX/drive_c/windows/Fonts rel
  for rel in truetype/dejavu/DejaVuSans.ttf opentype/noto/NotoSansCJK-Regular.ttc; do
    if [ -f "/usr/share/fonts/$rel" ]; then
      mkdir -p "$fonts/$(dirname "$rel")"
      ln -sf "/usr/share/fonts/$rel" "$fonts/$rel"
    fi
  done
}

# The user's APPDATA inside the prefix: Wine sets it from the profile,
# whatever the Unix environment says.
wine_appdata() { printf '%s' "$WINEPREFIX/drive_c/users/$WINE_USER/AppData/Roaming"; }

# wine_run <seconds> <program> [args...]: a Windows program as this prefix's user.
wine_run() {
  local limit=$1
  shift
  USER=$WINE_USER LOGNAME=$WINE_USER timeout --kill-after=10 "$limit" wine "$@"
}

# Ends what is left in this prefix (the fake games live a minute at most).
wine_stop() { USER=$WINE_USER LOGNAME=$WINE_USER timeout 30 wineserver -k 2>/dev/null || true; }
