#!/usr/bin/env bash
# Builds the Debian package from a copy of the tracked files, checks it with
# lintian (no error, no warning), checks what it installs, and runs the
# packaged binary. Leaves nothing behind in the tree or beside it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
start=$SECONDS

# dpkg-buildpackage writes its results into the parent of the source folder.
mkdir "$scratch/src"
git -C "$root" ls-files -z --cached --others --exclude-standard | (cd "$root" && tar --null -T - -cf -) | tar -xf - -C "$scratch/src"
(cd "$scratch/src" && dpkg-buildpackage -us -uc -b >"$scratch/build.log" 2>&1) || {
  tail -c 3000 "$scratch/build.log" >&2
  echo "ci-package: dpkg-buildpackage failed" >&2
  exit 1
}

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
deb="$scratch/autopost-review_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "ci-package: no $deb" >&2; ls "$scratch" >&2; exit 1; }

lintian --fail-on error,warning --tag-display-limit 0 "$deb" "$scratch"/*.changes

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/autopost-review ./usr/share/man/man1/autopost-review.1.gz; do
  grep -q " $path\$" <<<"$contents" || { echo "ci-package: $path not in the package" >&2; exit 1; }
done

dpkg-deb -x "$deb" "$scratch/unpacked"
printed=$("$scratch/unpacked/usr/bin/autopost-review" --version)
grep -qF "$version" <<<"$printed" || {
  echo "ci-package: packaged binary printed '$printed', package version is $version" >&2
  exit 1
}
zcat "$scratch/unpacked/usr/share/man/man1/autopost-review.1.gz" | grep -q "^\.TH .*\"autopost-review $version\"" || {
  echo "ci-package: the man page does not name version $version" >&2
  exit 1
}
echo "ci-package: $(basename "$deb") built, lintian-clean, prints '$printed' ($((SECONDS - start)) s)"
