#!/usr/bin/env bash
# Builds the Debian package with CPack into a temporary folder, checks its
# name, metadata and contents (the same files as an installation into a
# prefix, under /usr), and uses the unpacked package: the program on the
# shipped example and `man rtpsim`.
#   debian_package_test.sh BUILD_DIR SOURCE_DIR REFERENCE_EXE VERSION
set -euo pipefail
build=$1 source=$2 reference=$3 version=$4
. "$(dirname "$0")/install_checks.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

arch=$(dpkg --print-architecture)
(cd "$build" && cpack -G DEB -B "$tmp/package") >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$tmp/cpack.log")"
deb="$tmp/package/rtpsim_${version}_${arch}.deb"
[[ -f $deb ]] || fail "no $(basename "$deb"); cpack made: $(ls "$tmp/package")"

dpkg-deb -I "$deb" >"$tmp/info" || fail "dpkg-deb -I cannot read the package"
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == rtpsim ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "Version: $(field Version), not $version"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer is not 'Name <address>': $(field Maintainer)"
description=$(field Description)
[[ -n $description && $description != *$'\n'* ]] ||
  fail "Description is not one line: $description"
# rtpsim-profile reads captures through the shared libpcap.
[[ "$(field Depends)" == *libpcap0.8* ]] ||
  fail "Depends does not name libpcap0.8, which rtpsim-profile links: $(field Depends)"

# Every file of an installation into a prefix, and nothing else, is in the
# package under /usr, owned by root.
dpkg-deb -c "$deb" >"$tmp/contents" || fail "dpkg-deb -c cannot list the package"
awk '$1 !~ /^d/ && $2 != "root/root" { print }' "$tmp/contents" >"$tmp/not-root"
[[ ! -s "$tmp/not-root" ]] || fail "files not owned by root: $(cat "$tmp/not-root")"
grep -Eq '^-rwxr-xr-x .* \./usr/bin/rtpsim$' "$tmp/contents" ||
  fail "no executable ./usr/bin/rtpsim in: $(cat "$tmp/contents")"
for program in rtpsim-report rtpsim-export rtpsim-profile rtpsim-playout; do
  grep -Eq "^-rwxr-xr-x .* \./usr/bin/$program\$" "$tmp/contents" ||
    fail "no executable ./usr/bin/$program in: $(cat "$tmp/contents")"
done
awk '$1 !~ /^d/ { print $NF }' "$tmp/contents" | sed 's|^\./usr/||' | sort >"$tmp/packaged"
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$tmp/install.log")"
(cd "$tmp/prefix" && find . -type f -o -type l) | sed 's|^\./||' | sort >"$tmp/installed"
diff "$tmp/installed" "$tmp/packaged" >&2 ||
  fail "the package's files differ from an installation (< installed only, > packaged only)"

dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x cannot unpack the package"
checkInstalledTree "$tmp/root/usr" "$source"
checkExampleRun "$tmp/root/usr/bin/rtpsim" "$reference" "$source" "$tmp/run"
checkManLookup "$tmp/root/usr/share/man"
echo "Debian package $(basename "$deb"): passed"
