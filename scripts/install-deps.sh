#!/usr/bin/env bash
# Installs the Debian packages the product needs to build, run and test; does nothing when all are present.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config clang-format
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libgl-dev libqt6sql6-ibase
    firebird3.0-server-core firebird3.0-server firebird3.0-utils firebird-dev libfbclient2
    fonts-liberation fonts-dejavu-core
    xvfb xauth xdotool imagemagick
    poppler-utils cups printer-driver-cups-pdf
    openssl
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
    # Tests and scripts/firebird-server.sh run Firebird's server themselves, with their own
    # configuration and port; the system service that the package may have started is not needed.
    if printf '%s\n' "${missing[@]}" | grep -qx firebird3.0-server; then
        if [ -d /run/systemd/system ]; then
            systemctl disable --now firebird3.0.service || true
        elif [ -x /etc/init.d/firebird3.0 ]; then
            /etc/init.d/firebird3.0 stop || true
            update-rc.d firebird3.0 disable || true
        fi
    fi
fi
