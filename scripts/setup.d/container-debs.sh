#!/usr/bin/env bash
# Fetches the Debian packages that the booted-systemd test installs inside its container, never on this
# machine, into $RAVIX_CONTAINER_DEBS (default /var/cache/ravix/container-debs): systemd-resolved, whose
# install would turn this machine's /etc/resolv.conf into a link to a resolver that does not run here.
# Safe to run again: it does nothing when the files are there.
set -euo pipefail

debs_dir=${RAVIX_CONTAINER_DEBS:-/var/cache/ravix/container-debs}
# systemd-resolved must be of this machine's systemd version, which the container shares.
version=$(dpkg-query -W -f='${Version}' systemd)
file="$debs_dir/systemd-resolved_${version//:/%3a}_$(dpkg --print-architecture).deb"
if [ -s "$file" ]; then
    echo "container-debs: present in $debs_dir"
    exit 0
fi
mkdir -p "$debs_dir"
rm -f "$debs_dir"/systemd-resolved_*.deb
(cd "$debs_dir" && apt-get download -q -o APT::Sandbox::User=root "systemd-resolved=$version" >/dev/null)
echo "container-debs: fetched systemd-resolved $version into $debs_dir"
