#!/usr/bin/env bash
# Fetches the component kit's font files into $RAVIX_FONTS_DIR (default /usr/local/share/ravix/fonts); the build
# copies them into the kit's bundle folder. Sources: the npm registry (npm pack) and Debian (apt-get download),
# nothing else. Faces without a package (Noto Sans KR as .ttf, SUITE) are left out; the kit skips them.
# Safe to run again: it does nothing when every file is there.
set -euo pipefail

fonts_dir=${RAVIX_FONTS_DIR:-/usr/local/share/ravix/fonts}
pretendard_version=1.3.9
suit_version=2.0.5

pretendard_faces=(Bold SemiBold Medium Regular Light)
suit_faces=(ExtraBold Bold SemiBold Medium Regular)
nanum_square_faces=(EB B R L)

wanted=()
for face in "${pretendard_faces[@]}"; do wanted+=("Pretendard-$face.ttf"); done
for face in "${suit_faces[@]}"; do wanted+=("SUIT-$face.ttf"); done
for face in "${nanum_square_faces[@]}"; do wanted+=("NanumSquare$face.ttf"); done

missing=0
for file in "${wanted[@]}"; do
    [ -s "$fonts_dir/$file" ] || missing=1
done
if [ "$missing" -eq 0 ]; then
    echo "fonts: all ${#wanted[@]} files present in $fonts_dir"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work" # apt-get download drops to its own user to write here
mkdir -p "$fonts_dir"

# Pretendard (SIL Open Font License): the static TrueType faces.
(cd "$work" && npm pack --silent "pretendard@$pretendard_version" >/dev/null)
mkdir -p "$work/pretendard"
tar -xzf "$work/pretendard-$pretendard_version.tgz" -C "$work/pretendard"
for face in "${pretendard_faces[@]}"; do
    install -m 0644 "$work/pretendard/package/dist/public/static/alternative/Pretendard-$face.ttf" "$fonts_dir/"
done
install -m 0644 "$work/pretendard/package/dist/LICENSE.txt" "$fonts_dir/Pretendard-LICENSE.txt"

# SUIT (SIL Open Font License).
(cd "$work" && npm pack --silent "@sun-typeface/suit@$suit_version" >/dev/null)
mkdir -p "$work/suit"
tar -xzf "$work/sun-typeface-suit-$suit_version.tgz" -C "$work/suit"
for face in "${suit_faces[@]}"; do
    install -m 0644 "$work/suit/package/fonts/static/ttf/SUIT-$face.ttf" "$fonts_dir/"
done
install -m 0644 "$work/suit/package/LICENSE" "$fonts_dir/SUIT-LICENSE.txt"

# NanumSquare (SIL Open Font License) from Debian, unpacked without installing it system-wide.
(cd "$work" && apt-get download -q fonts-nanum fonts-nanum-extra >/dev/null)
for deb in "$work"/fonts-nanum*_all.deb; do
    dpkg-deb -x "$deb" "$work/nanum"
done
for face in "${nanum_square_faces[@]}"; do
    install -m 0644 "$work/nanum/usr/share/fonts/truetype/nanum/NanumSquare$face.ttf" "$fonts_dir/"
done
install -m 0644 "$work/nanum/usr/share/doc/fonts-nanum/copyright" "$fonts_dir/NanumSquare-COPYRIGHT.txt"

echo "fonts: ${#wanted[@]} files in $fonts_dir"
