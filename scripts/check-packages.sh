#!/usr/bin/env bash
# Builds the two Debian packages (scripts/package.sh) and checks them: the file lists against
# packaging/*.files, the dependencies (no Qt for vornbd-cli), stripped programs, the unpacked
# vornbd-cli running, the bash completion, the desktop entry and AppStream metadata validators,
# and lintian (no errors) when it is installed. check-packages.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
bash scripts/package.sh "${1:-build-package}" >/dev/null
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
fail() { echo "check-packages: $*" >&2; exit 1; }

cli=(dist/vornbd-cli_*.deb)
win=(dist/vornbd_*.deb)
[ ${#cli[@]} -eq 1 ] && [ ${#win[@]} -eq 1 ] || fail "expected one vornbd-cli and one vornbd package in dist/"
version="$(dpkg-deb -f "${cli[0]}" Version)"

for deb in "${cli[0]}" "${win[0]}"; do
    name="$(dpkg-deb -f "$deb" Package)"
    # Files and links (not folders) against the expected list.
    diff -u "packaging/$name.files" \
        <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort) ||
        fail "$name: files differ from packaging/$name.files"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$name: version differs"
    dpkg -x "$deb" "$root"
done

depends="$(dpkg-deb -f "${cli[0]}" Depends)"
case "$depends" in
    *qt* | *Qt*) fail "vornbd-cli depends on Qt: $depends" ;;
esac
case "$depends" in
    *libssl3*) ;;
    *) fail "vornbd-cli does not depend on libssl3 (libcrypto): $depends" ;;
esac
case "$(dpkg-deb -f "${win[0]}" Depends)" in
    "vornbd-cli (= $version)"*libqt6widgets6*) ;;
    *) fail "vornbd does not depend on vornbd-cli (= $version) and Qt 6 Widgets" ;;
esac

for exe in "$root/usr/bin/vornbd-cli" "$root/usr/bin/vornbd"; do
    if readelf -S "$exe" | grep -qE '\.symtab|\.debug_'; then fail "$exe is not stripped"; fi
    if ldd "$exe" | grep -q 'not found'; then fail "$exe: $(ldd "$exe" | grep 'not found')"; fi
done

# The unpacked command-line tool runs: its version, and the shipped working file reads.
out="$("$root/usr/bin/vornbd-cli" --version)" || fail "vornbd-cli --version failed"
case "$out" in
    *"$version"*) ;;
    *) fail "vornbd-cli --version printed '$out', not the package version $version" ;;
esac
"$root/usr/bin/vornbd-cli" check "$root/usr/share/vornbd/VornCfg.xml" ||
    fail "the installed vornbd-cli does not read the shipped VornCfg.xml"

# Bash completion: subcommands, a subcommand's options, and a folder after --out.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    complete_line() {
        bash -c 'source /usr/share/bash-completion/bash_completion
            source "$1"; shift
            COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
            COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
            _vornbd_cli vornbd-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
            printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/vornbd-cli" "$@"
    }
    [ "$(complete_line vornbd-cli ex)" = export-default ] || fail "completion: 'ex' is not export-default"
    complete_line vornbd-cli bulk site.xml --d | grep -qx -- --dry-run ||
        fail "completion: bulk options lack --dry-run"
    ! complete_line vornbd-cli show --d | grep -qx -- --dry-run ||
        fail "completion: show offers bulk's options"
    complete_line vornbd-cli show --d | grep -qx -- --debug ||
        fail "completion: the global --debug is not offered"
    complete_line vornbd-cli --password-file pw s | grep -qx set ||
        fail "completion: no subcommand after a global option and its value"
fi

desktop="$root/usr/share/applications/vornbd.desktop"
if grep -q '^MimeType=.*application/xml' "$desktop"; then fail "the desktop entry claims every XML file"; fi
if command -v desktop-file-validate >/dev/null; then
    # Hints too (several main categories is only a hint).
    notes="$(desktop-file-validate "$desktop" 2>&1)" && [ -z "$notes" ] ||
        fail "desktop-file-validate: $notes"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null ||
        fail "appstreamcli validate found problems"
fi
if command -v lintian >/dev/null; then
    # An error fails; what it still notes is listed in docs/packaging.md.
    lintian --fail-on error "${cli[0]}" "${win[0]}" 2> >(grep -v 'root privileges' >&2) ||
        fail "lintian found errors"
fi
echo "packages: ${cli[0]} ${win[0]} checked"
