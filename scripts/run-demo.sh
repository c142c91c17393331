#!/usr/bin/env bash
# Builds the product, starts the application server on a new demo database and opens the client
# at its logon form (demo users: 1 with password 1111, 2 with password 2222). Without a display,
# it drives the client through a tour on a virtual screen, keeps a screenshot of each step and
# stops.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build "$build" --target pick appserver -j "$(nproc)"

demo="$PWD/$build/demo"
port="${PICK_DEMO_PORT:-211}"
mkdir -p "$demo"
rm -f "$demo/demo.fdb" "$demo/demo-credentials.fdb"
"$build/appserver/appserver" create-demo -d "$demo/demo.fdb"
# A self-signed certificate for the demo; the client pins it (ServerCertificate).
if [ ! -f "$demo/appserver-cert.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj "/CN=appserver" \
        -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
        -keyout "$demo/appserver-key.pem" -out "$demo/appserver-cert.pem" 2>/dev/null
fi

# The client reads pick.ini beside its executable.
cat > "$build/app/pick.ini" <<INI
ServerHost=127.0.0.1
ServerPort=$port
ServerCertificate=$demo/appserver-cert.pem
[OrvanUser=1]
Sklad=1
NumPrefix=7
MiastoNaTovarene=Склад 1
PrintCopy=1
TestMode=True
CheckNAL=True
Grupi=01,02
[OrvanUser=2]
Sklad=1
NumPrefix=8
Grupi=01,02,03
INI

"$build/appserver/appserver" run -d "$demo/demo.fdb" --port "$port" \
    --certificate "$demo/appserver-cert.pem" --key "$demo/appserver-key.pem" &
server=$!
# A server that has not stopped 10 s after SIGTERM is killed, so that the demo always ends.
stop_server() {
    kill "$server" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$server" 2>/dev/null || break
        sleep 0.2
    done
    kill -9 "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
}
trap stop_server EXIT
sleep 1
kill -0 "$server" || { echo "The application server did not start." >&2; exit 1; }

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$build/app/pick"
else
    echo "No display: a tour of the client on a virtual screen, step by step."
    bash scripts/demo-tour.sh "$build/app/pick" "$demo/tour-$(date +%Y%m%d-%H%M%S)"
fi
