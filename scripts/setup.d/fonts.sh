#!/usr/bin/env bash
# Fetches the component kit's font files into $RAVIX_FONTS_DIR (default /usr/local/share/ravix/fonts); the build
# copies them into the kit's bundle folder. Sources: the npm registry (npm pack) and Debian (apt-get download),
# nothing else. Faces without a package (Noto Sans KR as .ttf, SUITE) are left out; the kit skips them.
# Safe to run again: it does nothing when every file is there. A source that cannot be fetched is reported and
# left out, so the build goes on with the system's fonts for those faces.
set -euo pipefail

fonts_dir=${RAVIX_FONTS_DIR:-/usr/local/share/ravix/fonts}
pretendard_version=1.3.9
suit_version=2.0.5

pretendard_faces=(Bold SemiBold Medium Regular Light)
suit_faces=(ExtraBold Bold SemiBold Medium Regular)
nanum_square_faces=(EB B R L)

all_present() {
    local file
    for file in "$@"; do
        [ -s "$fonts_dir/$file" ] || return 1
    done
}

files_of() { # prefix suffix faces...
    local prefix=$1 suffix=$2 face
    shift 2
    for face in "$@"; do echo "$prefix$face$suffix"; done
}

mapfile -t pretendard_files < <(files_of Pretendard- .ttf "${pretendard_faces[@]}")
mapfile -t suit_files < <(files_of SUIT- .ttf "${suit_faces[@]}")
mapfile -t nanum_files < <(files_of NanumSquare .ttf "${nanum_square_faces[@]}")

work=${RAVIX_FONTS_WORK:-}

ensure_npm() {
    command -v npm >/dev/null 2>&1 && return 0
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends npm >/dev/null
}

# Pretendard (SIL Open Font License): the static TrueType faces.
fetch_pretendard() {
    ensure_npm
    (cd "$work" && npm pack --silent "pretendard@$pretendard_version" >/dev/null)
    mkdir -p "$work/pretendard"
    tar -xzf "$work/pretendard-$pretendard_version.tgz" -C "$work/pretendard"
    local file
    for file in "${pretendard_files[@]}"; do
        install -m 0644 "$work/pretendard/package/dist/public/static/alternative/$file" "$fonts_dir/"
    done
    install -m 0644 "$work/pretendard/package/dist/LICENSE.txt" "$fonts_dir/Pretendard-LICENSE.txt"
}

# SUIT (SIL Open Font License).
fetch_suit() {
    ensure_npm
    (cd "$work" && npm pack --silent "@sun-typeface/suit@$suit_version" >/dev/null)
    mkdir -p "$work/suit"
    tar -xzf "$work/sun-typeface-suit-$suit_version.tgz" -C "$work/suit"
    local file
    for file in "${suit_files[@]}"; do
        install -m 0644 "$work/suit/package/fonts/static/ttf/$file" "$fonts_dir/"
    done
    install -m 0644 "$work/suit/package/LICENSE" "$fonts_dir/SUIT-LICENSE.txt"
}

# NanumSquare (SIL Open Font License) from Debian, unpacked without installing it system-wide.
fetch_nanum_square() {
    (cd "$work" && apt-get download -q -o APT::Sandbox::User=root fonts-nanum fonts-nanum-extra >/dev/null)
    local deb file
    for deb in "$work"/fonts-nanum*_all.deb; do
        dpkg-deb -x "$deb" "$work/nanum"
    done
    for file in "${nanum_files[@]}"; do
        install -m 0644 "$work/nanum/usr/share/fonts/truetype/nanum/$file" "$fonts_dir/"
    done
    install -m 0644 "$work/nanum/usr/share/doc/fonts-nanum/copyright" "$fonts_dir/NanumSquare-COPYRIGHT.txt"
}

# `fonts.sh fetch <source>` runs one source in a process of its own, so that `set -e` stops it at its first
# failure (inside `a || b` bash would carry on).
if [ "${1:-}" = fetch ]; then
    "fetch_$2"
    exit 0
fi

if all_present "${pretendard_files[@]}" "${suit_files[@]}" "${nanum_files[@]}"; then
    echo "fonts: all files present in $fonts_dir"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$fonts_dir"
export RAVIX_FONTS_WORK=$work RAVIX_FONTS_DIR=$fonts_dir

status=0
fetch() { # source, name
    all_present "${@:3}" && return 0
    bash "${BASH_SOURCE[0]}" fetch "$1" || { echo "fonts: could not fetch $2" >&2; status=1; }
}
fetch pretendard Pretendard "${pretendard_files[@]}"
fetch suit SUIT "${suit_files[@]}"
fetch nanum_square NanumSquare "${nanum_files[@]}"

if [ "$status" -ne 0 ]; then
    echo "fonts: some files are missing from $fonts_dir; their faces fall back to the system's fonts" >&2
else
    echo "fonts: all files in $fonts_dir"
fi
