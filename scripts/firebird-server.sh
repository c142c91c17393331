#!/usr/bin/env bash
# Runs Debian's Firebird 3 server (firebird3.0-server) for the application server without a service
# manager: configuration, security database, database, lock and temporary files all in one folder
# of its own, listening on its own port on 127.0.0.1 only.
#
#   firebird-server.sh start --dir DIR [--port 3051] [--appserver PATH]
#       At the first start of DIR: writes the server's configuration, makes its security database
#       with a generated SYSDBA password (kept in DIR/sysdba.password), the application server's
#       database users with generated passwords (kept in DIR/appserver.ini) and, through the
#       server, the demo database DIR/pick.fdb. Then starts the server in the background and
#       returns once it listens. The port is fixed at the first start.
#   firebird-server.sh appserver --dir DIR [--appserver PATH] [appserver run options]
#       Runs the application server in the foreground on that database, e.g. --port 2110. It reads
#       the database's address, users and passwords from DIR/appserver.ini.
#   firebird-server.sh stop --dir DIR
#
# Every file the script writes is readable by its owner only. No password is ever passed on a
# command line.
set -euo pipefail
umask 077

here="$(cd "$(dirname "$0")" && pwd)"
fb_server=/usr/sbin/firebird
fb_home="$(dirname "$(readlink -f /usr/lib/*/firebird/3.0/firebird.msg)")"
security_sql=/usr/share/firebird/3.0/security.sql
owner_user=PICK_OWNER
query_user=PICK_SQL

usage() {
    sed -n '2,20s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

command="${1:-}"
[ -n "$command" ] || usage
shift
dir=""
port=3051
appserver="$here/../build/appserver/appserver"
extra=()
while (($#)); do
    case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --port) if [ "$command" = appserver ]; then extra+=("$1" "$2"); else port="$2"; fi; shift 2 ;;
    --appserver) appserver="$2"; shift 2 ;;
    *) [ "$command" = appserver ] || usage; extra+=("$1"); shift ;;
    esac
done
[ -n "$dir" ] || usage
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

# The server and the tools run in embedded mode read their configuration from $FIREBIRD.
export FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp"
unset ISC_USER ISC_PASSWORD

password() {
    openssl rand -hex 16
}

# The port the server was set up with.
configured_port() {
    sed -n 's/^RemoteServicePort = //p' "$dir/firebird.conf"
}

running_pid() {
    local pid
    pid="$(cat "$dir/firebird.pid" 2>/dev/null)" || return 1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && [ "$(readlink "/proc/$pid/exe")" = "$fb_server" ] &&
        echo "$pid"
}

listening() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

write_configuration() {
    mkdir -p "$dir/lock" "$dir/tmp"
    cat >"$dir/firebird.conf" <<CONF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $dir/security3.fdb
DatabaseAccess = Restrict $dir
UdfAccess = None
ExternalFileAccess = None
AuthServer = Srp
UserManager = Srp
WireCrypt = Enabled
CONF
    : >"$dir/databases.conf"
    cp /etc/firebird/3.0/plugins.conf "$dir/plugins.conf"
    ln -sfn "$fb_home/firebird.msg" "$dir/firebird.msg"
    ln -sfn "$fb_home/intl" "$dir/intl"
}

# The security database, made in embedded mode before the server runs, with SYSDBA's password.
make_security_database() {
    local sysdba="$1"
    echo "CREATE DATABASE '$dir/security3.fdb';" | isql-fb -q
    isql-fb -q -user SYSDBA -i "$security_sql" "$dir/security3.fdb"
    echo "CREATE USER SYSDBA PASSWORD '$sysdba'; COMMIT;" |
        isql-fb -q -user SYSDBA "$dir/security3.fdb"
    printf 'ISC_USER=SYSDBA\nISC_PASSWORD=%s\n' "$sysdba" >"$dir/sysdba.password"
}

# Through the running server: the owner of the application's databases and the user of the
# clients' SQL texts, and the settings file that the application server reads.
make_application_users() {
    local owner_password query_password
    owner_password="$(password)"
    query_password="$(password)"
    (
        # shellcheck disable=SC1091
        . "$dir/sysdba.password"
        export ISC_USER ISC_PASSWORD
        isql-fb -q "127.0.0.1/$port:$dir/security3.fdb" <<SQL
CREATE USER $owner_user PASSWORD '$owner_password';
CREATE USER $query_user PASSWORD '$query_password';
GRANT CREATE DATABASE TO USER $owner_user;
COMMIT;
SQL
    )
    cat >"$dir/appserver.ini" <<INI
[database]
location=127.0.0.1/$port:$dir/pick.fdb
user=$owner_user
password=$owner_password
queryUser=$query_user
queryPassword=$query_password
[server]
listen=127.0.0.1
plainTcp=true
INI
}

start_server() {
    "$fb_server" </dev/null >>"$dir/firebird.out" 2>&1 &
    echo $! >"$dir/firebird.pid"
    for _ in $(seq 150); do
        listening "$port" && return 0
        kill -0 "$(cat "$dir/firebird.pid")" 2>/dev/null || break
        sleep 0.2
    done
    echo "firebird-server: the server did not start on port $port (see $dir/firebird.out)" >&2
    stop_server
    exit 1
}

# The server leaves at SIGTERM only while no database was ever attached; otherwise it is killed
# after a while. Its database writes are synchronous (forced writes), so nothing committed is lost.
stop_server() {
    local pid
    pid="$(running_pid)" || { rm -f "$dir/firebird.pid"; return 0; }
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 25); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    rm -f "$dir/firebird.pid"
}

case "$command" in
start)
    [ -x "$fb_server" ] || { echo "firebird-server: $fb_server missing (firebird3.0-server)" >&2; exit 1; }
    if running_pid >/dev/null; then
        echo "firebird-server: already running in $dir" >&2
        exit 1
    fi
    if [ -f "$dir/appserver.ini" ]; then
        port="$(configured_port)"
        start_server
    else
        [ -x "$appserver" ] || { echo "firebird-server: no application server at $appserver" >&2; exit 1; }
        rm -rf "$dir/lock" "$dir/tmp" "$dir/security3.fdb" "$dir/pick.fdb" "$dir/pick-credentials.fdb"
        write_configuration
        make_security_database "$(password)"
        start_server
        make_application_users
        "$appserver" create-demo --settings "$dir/appserver.ini" 2>>"$dir/create.log" ||
            { echo "firebird-server: the database was not created (see $dir/create.log)" >&2; stop_server; exit 1; }
    fi
    echo "firebird-server: listening on 127.0.0.1:$port, database $dir/pick.fdb"
    ;;
appserver)
    [ -f "$dir/appserver.ini" ] || { echo "firebird-server: $dir was never started" >&2; exit 1; }
    running_pid >/dev/null || { echo "firebird-server: the server in $dir is not running" >&2; exit 1; }
    exec "$appserver" run --settings "$dir/appserver.ini" "${extra[@]}"
    ;;
stop)
    stop_server
    ;;
*)
    usage
    ;;
esac
