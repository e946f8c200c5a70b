#!/usr/bin/env bash
# Installs what is needed, builds, prepares a machine root with its working directories and
# starts the server in console mode. Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh build

if [ -z "${CORVANE_ROOT:-}" ]; then
  if [ "$(id -u)" = 0 ]; then CORVANE_ROOT=/var/lib/corvane; else CORVANE_ROOT=$HOME/.local/state/corvane; fi
fi
export CORVANE_ROOT
data=$CORVANE_ROOT/data
mkdir -p "$CORVANE_ROOT" "$data/accounts" "$data/userinfo" "$data/logs"

# First run: point the server's directories at the prepared ones. Later runs keep what is there.
if [ ! -s "$CORVANE_ROOT/registry.reg" ]; then
  key='[HKEY_LOCAL_MACHINE\Software\Talbrook\Corvane Server\ServiceOptions]'
  printf 'REGEDIT4\n\n%s\n"AccountDirectory"="%s/"\n"UserInfoDirectory"="%s/"\n"LogDirectory"="%s/"\n\n' \
    "$key" "$data/accounts" "$data/userinfo" "$data/logs" > "$CORVANE_ROOT/registry.reg"
fi

echo "Machine root: $CORVANE_ROOT (accounts, user information and logs under $data)"
echo "Server port: ${CORVANE_SERVER_PORT:-5000}. Stop with Ctrl+C."
cd "$data"
exec "$OLDPWD/build/bin/CVSV" -debug
